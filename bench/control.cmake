# Control protocol round trips against a plain loopback echo server, and resource
# use after connection churn.
add_executable(control_bench ${CMAKE_CURRENT_SOURCE_DIR}/control/control_bench.cpp)
set_target_properties(control_bench PROPERTIES AUTOMOC ON)
target_link_libraries(control_bench PRIVATE tavora_core)
