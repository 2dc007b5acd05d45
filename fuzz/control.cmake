# Chunk parser and dispatcher of the control protocol, with the recording input backend.
tavora_add_fuzzer(fuzz_control ${CMAKE_CURRENT_SOURCE_DIR}/control/fuzz_control.cpp LIBS tavora_core)
# The builder of the URLs senders name (no GUI, no lookups).
tavora_add_fuzzer(fuzz_peerurl ${CMAKE_CURRENT_SOURCE_DIR}/control/fuzz_peerurl.cpp LIBS tavora_core)
