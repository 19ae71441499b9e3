# Build switches.
#
# ROR_SANITIZER=thread|address builds everything (plug-in, tests) with that sanitizer; used to check the
# lock-free exchange between the audio thread and the editor.
set(ROR_SANITIZER "" CACHE STRING "Build with a sanitizer: empty, thread or address")
if(ROR_SANITIZER)
    add_compile_options(-fsanitize=${ROR_SANITIZER} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${ROR_SANITIZER})
endif()

# The AAX SDK is not redistributable; the AAX module is only added when a path to it is given.
set(ROR_AAX_SDK_PATH "" CACHE PATH "Path to an AAX SDK; enables the AAX module")
