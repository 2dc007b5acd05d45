# Datagrams of the presence port: type, chunk header and the picture reassembly.
tavora_add_fuzzer(fuzz_presence_datagram ${CMAKE_CURRENT_LIST_DIR}/discovery/presence_datagram_fuzzer.cpp
  ${CMAKE_SOURCE_DIR}/src/discovery/presencepacket.cpp ${CMAKE_SOURCE_DIR}/src/discovery/picturereassembly.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_presence_datagram PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The presence port's datagram handler with its password gate and rate limit.
tavora_add_fuzzer(fuzz_presence_handler ${CMAKE_CURRENT_LIST_DIR}/discovery/presence_handler_fuzzer.cpp
  ${CMAKE_SOURCE_DIR}/src/discovery/presencehandler.cpp ${CMAKE_SOURCE_DIR}/src/discovery/picturerate.cpp
  ${CMAKE_SOURCE_DIR}/src/discovery/presencepacket.cpp ${CMAKE_SOURCE_DIR}/src/discovery/picturereassembly.cpp
  LIBS Qt6::Network spdlog::spdlog)
target_include_directories(fuzz_presence_handler PRIVATE ${CMAKE_SOURCE_DIR}/src)
# Decoding of pushed or downloaded picture bytes for the image page.
tavora_add_fuzzer(fuzz_picture_decode ${CMAKE_CURRENT_LIST_DIR}/discovery/picture_decode_fuzzer.cpp
  ${CMAKE_SOURCE_DIR}/src/presentation/imageplayer/picturedecode.cpp
  LIBS Qt6::Gui spdlog::spdlog)
target_include_directories(fuzz_picture_decode PRIVATE ${CMAKE_SOURCE_DIR}/src)
