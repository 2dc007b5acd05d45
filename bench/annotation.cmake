# Board stroke benchmark against a bare QPainter line (needs an X display).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(annotation_bench ${CMAKE_CURRENT_LIST_DIR}/annotation/annotation_bench.cpp)
target_link_libraries(annotation_bench PRIVATE tavora_core Qt6::Test)
