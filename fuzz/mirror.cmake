# Mirror stream packet reassembly (port 51030).
find_package(spdlog REQUIRED)
tavora_add_fuzzer(fuzz_mirror_packets
  ${CMAKE_SOURCE_DIR}/fuzz/mirror/mirror_packets_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/src/airplay/mirrorhandler.cpp
  ${CMAKE_SOURCE_DIR}/src/app/config.cpp
  LIBS Qt6::Core spdlog::spdlog)
target_include_directories(fuzz_mirror_packets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(fuzz_mirror_packets PRIVATE QT_NO_CAST_FROM_ASCII)
