# Mirror path against bare libavcodec decode (needs an X display; see the source).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(mirror_bench
  ${CMAKE_CURRENT_LIST_DIR}/mirror/mirror_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/mirror/h264stream.cpp)
set_target_properties(mirror_bench PROPERTIES AUTOMOC ON)
target_link_libraries(mirror_bench PRIVATE tavora_core Qt6::Test)
