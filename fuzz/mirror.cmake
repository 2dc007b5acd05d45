# Mirror stream packet reassembly of several connections (port 51030).
find_package(spdlog REQUIRED)
tavora_add_fuzzer(fuzz_mirror_packets
  ${CMAKE_SOURCE_DIR}/fuzz/mirror/mirror_packets_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/src/airplay/mirrorconnections.cpp
  ${CMAKE_SOURCE_DIR}/src/airplay/mirrorhandler.cpp
  ${CMAKE_SOURCE_DIR}/src/app/config.cpp
  LIBS Qt6::Core spdlog::spdlog)
target_include_directories(fuzz_mirror_packets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(fuzz_mirror_packets PRIVATE QT_NO_CAST_FROM_ASCII)

# The mirror decoder's own byte handling (key-frame scan, failure counting) over libavcodec.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_MIRROR_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
tavora_add_fuzzer(fuzz_mirror_decoder
  ${CMAKE_SOURCE_DIR}/fuzz/mirror/mirror_decoder_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/src/airplay/h264decoder.cpp
  ${CMAKE_SOURCE_DIR}/src/airplay/h264decoder.h
  ${CMAKE_SOURCE_DIR}/src/airplay/picturesize.cpp
  ${CMAKE_SOURCE_DIR}/src/app/config.cpp
  LIBS Qt6::Core PkgConfig::FUZZ_MIRROR_AV)
target_include_directories(fuzz_mirror_decoder PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(fuzz_mirror_decoder PRIVATE QT_NO_CAST_FROM_ASCII)
