# Datagrams of the presence port: type, chunk header and the picture reassembly.
tavora_add_fuzzer(fuzz_presence_datagram ${CMAKE_CURRENT_LIST_DIR}/discovery/presence_datagram_fuzzer.cpp
  ${CMAKE_SOURCE_DIR}/src/discovery/presencepacket.cpp ${CMAKE_SOURCE_DIR}/src/discovery/picturereassembly.cpp
  LIBS Qt6::Core)
target_include_directories(fuzz_presence_datagram PRIVATE ${CMAKE_SOURCE_DIR}/src)
