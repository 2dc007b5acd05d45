# The share port's parsers: the request head, the page's text messages and the
# binary chunk header.
tavora_add_fuzzer(fuzz_share_message ${CMAKE_CURRENT_SOURCE_DIR}/browsershare/fuzz_share_message.cpp LIBS tavora_core)
