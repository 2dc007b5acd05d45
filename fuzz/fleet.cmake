# The campus link's command parser: whatever arrives on a command topic.
tavora_add_fuzzer(fuzz_fleet_command ${CMAKE_CURRENT_SOURCE_DIR}/fleet/fuzz_fleet_command.cpp LIBS tavora_fleet_command)
