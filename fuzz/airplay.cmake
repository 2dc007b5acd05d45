# The AirPlay receiver library's wire parsers.
set(AIRPLAY_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/airplay)
tavora_add_fuzzer(fuzz_airplay_http_request ${AIRPLAY_FUZZ_DIR}/fuzz_http_request.cpp LIBS tavora_airplay)
tavora_add_fuzzer(fuzz_airplay_sdp ${AIRPLAY_FUZZ_DIR}/fuzz_sdp.cpp LIBS tavora_airplay)
tavora_add_fuzzer(fuzz_airplay_rsakey ${AIRPLAY_FUZZ_DIR}/fuzz_rsakey.cpp LIBS tavora_airplay)
tavora_add_fuzzer(fuzz_airplay_base64 ${AIRPLAY_FUZZ_DIR}/fuzz_base64.cpp LIBS tavora_airplay)
tavora_add_fuzzer(fuzz_airplay_raop_request ${AIRPLAY_FUZZ_DIR}/fuzz_raop_request.cpp LIBS tavora_airplay)
tavora_add_fuzzer(fuzz_airplay_rtp_queue ${AIRPLAY_FUZZ_DIR}/fuzz_rtp_queue.cpp LIBS tavora_airplay)
