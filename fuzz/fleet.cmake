# The campus link's command parser: whatever arrives on a command topic.
tavora_add_fuzzer(fuzz_fleet_command ${CMAKE_CURRENT_SOURCE_DIR}/fleet/fuzz_fleet_command.cpp LIBS tavora_fleet_command)
# What the console makes of any message on the broker's room topics.
tavora_add_fuzzer(fuzz_console_rooms ${CMAKE_CURRENT_SOURCE_DIR}/fleet/fuzz_console_rooms.cpp LIBS tavora_console_rooms)
