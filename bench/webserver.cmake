# Web server against nginx serving the same document root, both measured with wrk.
add_executable(webserver_bench ${CMAKE_CURRENT_LIST_DIR}/webserver/webserver_bench.cpp)
set_target_properties(webserver_bench PROPERTIES AUTOMOC ON)
target_link_libraries(webserver_bench PRIVATE tavora_core)
