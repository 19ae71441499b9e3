# Set-up of the Windows cross build (cmake/MinGW-w64-x86_64.cmake), before the packages are looked for.
#
# - JUCE and Eigen are the distribution's (headers and CMake code only): their config folders are
#   outside the MinGW root that the toolchain file confines the package search to, so they are named.
# - GoogleTest is compiled from the sources that libgtest-dev ships, by the cross compiler.
# - zlib is the static library of libz-mingw-w64-dev; libpng and libjpeg-turbo are static MinGW builds
#   of the Debian source packages, made once per build folder by tools/windows/build_image_libs.sh.
# - Windows programs of the build (the weight text generator while building, the tests) run under Wine
#   through a wrapper with a Wine prefix inside the build folder.
set(JUCE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Folder of JUCEConfig.cmake")
set(Eigen3_DIR "/usr/share/eigen3/cmake" CACHE PATH "Folder of Eigen3Config.cmake")
set(ROR_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources (libgtest-dev)")

# GoogleTest, built here; its own CMake code names the target GTest::gtest, as the package does.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ROR_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# zlib, libpng and libjpeg-turbo as static libraries.
set(ROR_IMAGE_LIBS_DIR "${CMAKE_BINARY_DIR}/image-libs")
set(ROR_IMAGE_LIBS_PREFIX "${ROR_IMAGE_LIBS_DIR}/install")
if(NOT EXISTS "${ROR_IMAGE_LIBS_PREFIX}/.image-libs-done")
    message(STATUS "Building libpng and libjpeg-turbo for MinGW (once per build folder)")
    execute_process(
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tools/windows/build_image_libs.sh"
                "${ROR_IMAGE_LIBS_DIR}" "${ROR_IMAGE_LIBS_PREFIX}" "${CMAKE_TOOLCHAIN_FILE}"
        RESULT_VARIABLE ror_image_libs_result)
    if(NOT ror_image_libs_result EQUAL 0)
        message(FATAL_ERROR "Building libpng and libjpeg-turbo for MinGW failed (logs in ${ROR_IMAGE_LIBS_DIR})")
    endif()
endif()

add_library(RoraduRar2ImageLibs INTERFACE)
target_include_directories(RoraduRar2ImageLibs SYSTEM INTERFACE "${ROR_IMAGE_LIBS_PREFIX}/include")
target_link_libraries(RoraduRar2ImageLibs INTERFACE
    "${ROR_IMAGE_LIBS_PREFIX}/lib/libpng16.a"
    "${ROR_IMAGE_LIBS_PREFIX}/lib/libjpeg.a"
    "${CMAKE_FIND_ROOT_PATH}/lib/libz.a")

# Wine: the wrapper runs a program headless in the build's own prefix; CMake puts it in front of every
# Windows program it runs (custom commands that run a target, test discovery).
find_program(ROR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ROR_WINE NAMES wine64 wine REQUIRED)
find_program(ROR_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ROR_WINESERVER NAMES wineserver64 wineserver REQUIRED)
set(ROR_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(ROR_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run.sh")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/tools/windows/wine-run.sh.in" "${ROR_WINE_RUN}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ROR_WINE_RUN}")
