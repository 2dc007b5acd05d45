# The pictures of the program are drawn here as SVG (res/images) and rendered at
# build time into the names the program loads (:/res/<name>).
find_package(Qt6 REQUIRED COMPONENTS Svg)
add_executable(tavora_svg2png ${CMAKE_SOURCE_DIR}/res/tools/svg2png.cpp)
target_link_libraries(tavora_svg2png PRIVATE Qt6::Gui Qt6::Svg)
# The build-time tool is not under test: sanitizer builds leave it uninstrumented. Under
# ThreadSanitizer it only reported Qt's own rendering thread pool (Qt is not instrumented,
# so its locking is invisible) and failed the build.
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options tavora_svg2png ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "^-fsanitize")
    set_target_properties(tavora_svg2png PROPERTIES ${property} "${options}")
  endif()
endforeach()
set(svg2png $<TARGET_FILE:tavora_svg2png>)
set(TAVORA_IMAGE_DIR ${CMAKE_BINARY_DIR}/res-images)
file(MAKE_DIRECTORY ${TAVORA_IMAGE_DIR})
set(TAVORA_IMAGES)
# name of the SVG source, picture written, width, height
foreach(spec
    "icon|icon.png|64|64"
    "close|close.png|32|32"
    "Circle|Circle.png|64|64"
    "background|background.jpg|1920|1080"
    "media_play|media_play.png|128|128"
    "media_pause|media_pause.png|128|128"
    "defaultmusicAblum|defaultmusicAblum.png|400|400"
    "media_player_progress_button|media_player_progress_button.png|46|46")
  string(REPLACE "|" ";" parts "${spec}")
  list(GET parts 0 source)
  list(GET parts 1 picture)
  list(GET parts 2 width)
  list(GET parts 3 height)
  add_custom_command(OUTPUT ${TAVORA_IMAGE_DIR}/${picture}
    COMMAND ${svg2png} ${CMAKE_SOURCE_DIR}/res/images/${source}.svg
            ${TAVORA_IMAGE_DIR}/${picture} ${width} ${height}
    DEPENDS tavora_svg2png ${CMAKE_SOURCE_DIR}/res/images/${source}.svg
    COMMENT "Rendering ${picture}" VERBATIM)
  list(APPEND TAVORA_IMAGES ${TAVORA_IMAGE_DIR}/${picture})
endforeach()

# The loading animation: twelve frames of the spinner, each turned by 30 degrees,
# joined into a looping GIF with a transparent background by ffmpeg.
find_program(TAVORA_FFMPEG ffmpeg REQUIRED)
set(loader_frames)
set(loader_commands)
foreach(i RANGE 0 11)
  math(EXPR angle "-30 * ${i}")
  string(LENGTH "${i}" digits)
  set(index ${i})
  if(digits EQUAL 1)
    set(index 0${i})
  endif()
  list(APPEND loader_commands COMMAND ${svg2png} ${CMAKE_SOURCE_DIR}/res/images/loader.svg
       ${TAVORA_IMAGE_DIR}/loader_${index}.png 64 64 ${angle})
endforeach()
add_custom_command(OUTPUT ${TAVORA_IMAGE_DIR}/loader.gif
  ${loader_commands}
  COMMAND ${TAVORA_FFMPEG} -y -loglevel error -framerate 12 -i ${TAVORA_IMAGE_DIR}/loader_%02d.png
          -filter_complex "split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128"
          -loop 0 ${TAVORA_IMAGE_DIR}/loader.gif
  DEPENDS tavora_svg2png ${CMAKE_SOURCE_DIR}/res/images/loader.svg
  COMMENT "Rendering loader.gif" VERBATIM)
list(APPEND TAVORA_IMAGES ${TAVORA_IMAGE_DIR}/loader.gif)

qt_add_resources(tavora_core "images" PREFIX "/res" BASE ${TAVORA_IMAGE_DIR} FILES ${TAVORA_IMAGES})
