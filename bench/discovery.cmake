# Screen pictures for senders: grab + cursor + scale + JPEG per picture against a bare
# libjpeg-turbo encode of the same 960 x 540 frame, and chunks per second on loopback.
# Needs an X display (run under Xvfb).
add_executable(bench_screen_pictures ${CMAKE_CURRENT_LIST_DIR}/discovery/screen_pictures_bench.cpp)
set_target_properties(bench_screen_pictures PROPERTIES AUTOMOC ON)
target_link_libraries(bench_screen_pictures PRIVATE tavora_core)
