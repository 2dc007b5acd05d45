# Raw bytes of a client through the web server's connection handling, the HTTP
# library's parser and the static file controller.
tavora_add_fuzzer(fuzz_webserver ${CMAKE_CURRENT_SOURCE_DIR}/webserver/fuzz_webserver.cpp LIBS tavora_core)
