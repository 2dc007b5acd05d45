# Raw bytes of a client through the web server's connection handling, the HTTP
# library's parser and the static file controller.
pkg_check_modules(CPPHTTPLIB REQUIRED cpp-httplib)
tavora_add_fuzzer(fuzz_webserver ${CMAKE_CURRENT_SOURCE_DIR}/webserver/fuzz_webserver.cpp LIBS tavora_core)
# The library's header with the same flags as the web server's own sources.
target_compile_options(fuzz_webserver PRIVATE ${CPPHTTPLIB_CFLAGS})
