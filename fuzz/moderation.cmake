# The moderator interface's request parser: HTTP head and body, the session cookie,
# the JSON body and the origin check.
tavora_add_fuzzer(fuzz_moderator_request ${CMAKE_CURRENT_SOURCE_DIR}/moderation/fuzz_moderator_request.cpp LIBS tavora_core)
