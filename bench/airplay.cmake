# Mirror audio path against bare libavcodec decoding and the latency limits.
add_executable(airplay_bench ${CMAKE_CURRENT_LIST_DIR}/airplay/airplay_bench.cpp)
set_target_properties(airplay_bench PROPERTIES AUTOMOC ON)
target_link_libraries(airplay_bench PRIVATE tavora_core)
target_include_directories(airplay_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/airplay)
target_compile_definitions(airplay_bench PRIVATE
  TAVORA_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
