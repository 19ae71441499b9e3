# Developer tools built with the project: the offline renderer that runs audio files through the
# processor (used to evaluate trained weights through the plug-in itself).
add_executable(roradurar_render "${CMAKE_CURRENT_SOURCE_DIR}/tools/eval/render.cpp")
ror_link_shared_code(roradurar_render)
