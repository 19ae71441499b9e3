# Three test programs, all GoogleTest with one shared main (tests/common/TestMain.cpp) that holds a
# JUCE GUI initialiser and turns a logged JUCE assertion into a test failure:
#   RoraduRar2Tests     engine and network tests (tests/processing, tests/network); no display needed.
#                       It replaces malloc/new to count allocations, so it holds nothing else.
#   RoraduRar2UiTests   component tests and PNG snapshots (tests/ui); run under Xvfb.
#   RoraduRar2HostTests loads the built VST3 through JUCE's own VST3 hosting code (tests/host); it is
#                       compiled from its own copy of the JUCE modules, with hosting switched on, and
#                       shares no code with the module it loads. Run under Xvfb for the editor tests.
include(CTest)
include(GoogleTest)

set(ROR_TEST_OUTPUT_DIR "${CMAKE_BINARY_DIR}/test-output")
file(MAKE_DIRECTORY "${ROR_TEST_OUTPUT_DIR}")

find_program(ROR_XVFB_RUN xvfb-run)
set(ROR_DISPLAY_WRAPPER "")
if(ROR_XVFB_RUN)
    # -a picks a free display number; each wrapped program gets its own server.
    set(ROR_DISPLAY_WRAPPER "${ROR_XVFB_RUN}" -a -s "-screen 0 1920x1200x24")
endif()

# Windows build: the programs run under Wine (cmake/WindowsBuild.cmake), which shows the Linux file
# system as drive Z:, and JUCE on Windows takes only paths with a drive as absolute.
set(ROR_TEST_PATH_PREFIX "")
if(WIN32)
    list(APPEND ROR_DISPLAY_WRAPPER "${ROR_WINE_RUN}")
    set(ROR_TEST_PATH_PREFIX "Z:")
endif()

file(GLOB ROR_TEST_COMMON CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/common/*.cpp")
list(FILTER ROR_TEST_COMMON EXCLUDE REGEX "AllocationCounter\\.cpp$")

function(ror_test_defaults target)
    target_sources(${target} PRIVATE ${ROR_TEST_COMMON})
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE
        ROR_TEST_OUTPUT_DIR="${ROR_TEST_PATH_PREFIX}${ROR_TEST_OUTPUT_DIR}"
        ROR_SOURCE_DIR="${ROR_TEST_PATH_PREFIX}${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE GTest::gtest)
endfunction()

# Engine and network tests.
file(GLOB_RECURSE ROR_ENGINE_TESTS CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/processing/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/network/*.cpp")
add_executable(RoraduRar2Tests ${ROR_ENGINE_TESTS} "${CMAKE_CURRENT_SOURCE_DIR}/tests/common/AllocationCounter.cpp")
ror_test_defaults(RoraduRar2Tests)
ror_link_shared_code(RoraduRar2Tests)
if(WIN32)
    # One Wine start for the whole program rather than one per test; Wine wants a display for the
    # message window of JUCE's GUI initialiser. Two tests are Linux-only: one pins the exact float
    # results of glibc's maths functions (MinGW's differ in the last bit), and in the other JUCE's XML
    # name check, which classifies non-ASCII characters through the C library, asserts on fuzzed
    # names that glibc's classification lets through (the parameters stay unchanged either way).
    add_test(NAME RoraduRar2Tests COMMAND ${ROR_DISPLAY_WRAPPER} $<TARGET_FILE:RoraduRar2Tests>
        "--gtest_filter=-MaskToGainsLevels.BitExactSinglePrecisionSteps:StateFuzz.RandomAndTruncatedBlocksNeverChangeTheParameters")
    set_tests_properties(RoraduRar2Tests PROPERTIES TIMEOUT 900)
else()
    gtest_discover_tests(RoraduRar2Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 600)
endif()

# Component tests and snapshots.
file(GLOB_RECURSE ROR_UI_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/ui/*.cpp")
if(ROR_UI_TESTS AND NOT WIN32)   # they drive X11 directly
    add_executable(RoraduRar2UiTests ${ROR_UI_TESTS})
    ror_test_defaults(RoraduRar2UiTests)
    ror_link_shared_code(RoraduRar2UiTests)
    add_test(NAME RoraduRar2UiTests COMMAND ${ROR_DISPLAY_WRAPPER} $<TARGET_FILE:RoraduRar2UiTests>)
    set_tests_properties(RoraduRar2UiTests PROPERTIES TIMEOUT 900)
endif()

# The built module in JUCE's VST3 host.
file(GLOB_RECURSE ROR_HOST_TESTS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/host/*.cpp")
if(ROR_HOST_TESTS)
    add_executable(RoraduRar2HostTests ${ROR_HOST_TESTS})
    ror_test_defaults(RoraduRar2HostTests)
    target_compile_definitions(RoraduRar2HostTests PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_LOG_ASSERTIONS=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        # The module's binary lies in RoraduRar2.vst3/Contents/<arch>-linux/ (x86_64-win/ on Windows).
        ROR_VST3_PATH="${ROR_TEST_PATH_PREFIX}$<TARGET_FILE_DIR:RoraduRar2_VST3>/../..")
    target_link_libraries(RoraduRar2HostTests PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
    # The distribution's JUCE decodes images with the system libraries; JUCE's own app targets link
    # them implicitly, a plain executable has to ask.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(RoraduRar2HostTests PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
    # The Linux host tests write their render of a reverberant recording; the Windows host tests
    # compare their own render with it (tests/host/ReferenceRender_test.cpp).
    if(WIN32)
        set(ROR_LINUX_BUILD_DIR "${CMAKE_CURRENT_SOURCE_DIR}/build" CACHE PATH
            "Build folder of the Linux module, whose host tests wrote the reference render")
        target_compile_definitions(RoraduRar2HostTests PRIVATE
            ROR_RENDER_REFERENCE_FILE="${ROR_TEST_PATH_PREFIX}${ROR_LINUX_BUILD_DIR}/test-output/host-render-linux.f32")
        target_link_libraries(RoraduRar2HostTests PRIVATE RoraduRar2ImageLibs psapi version)
    else()
        target_compile_definitions(RoraduRar2HostTests PRIVATE
            ROR_RENDER_OUTPUT_FILE="${ROR_TEST_OUTPUT_DIR}/host-render-linux.f32")
        # The editor's windows are read from the X server through a connection of the tests' own
        # (tests/host/NativeWindows.cpp).
        find_package(X11 REQUIRED)
        target_link_libraries(RoraduRar2HostTests PRIVATE X11::X11)
    endif()
    add_dependencies(RoraduRar2HostTests RoraduRar2_VST3)
    add_test(NAME RoraduRar2HostTests COMMAND ${ROR_DISPLAY_WRAPPER} $<TARGET_FILE:RoraduRar2HostTests>)
    set_tests_properties(RoraduRar2HostTests PROPERTIES TIMEOUT 1200)
endif()

# The Windows module as a file: format, exports, imports and resources (cmake/CheckWindowsModule.cmake).
if(WIN32)
    find_program(ROR_MINGW_OBJDUMP ${ROR_MINGW_TRIPLE}-objdump REQUIRED)
    find_program(ROR_MINGW_STRINGS ${ROR_MINGW_TRIPLE}-strings REQUIRED)
    find_program(ROR_WRESTOOL wrestool REQUIRED)
    add_test(NAME RoraduRar2WindowsModuleFile
        COMMAND "${CMAKE_COMMAND}"
            -DMODULE=$<TARGET_FILE:RoraduRar2_VST3>
            -DOBJDUMP=${ROR_MINGW_OBJDUMP}
            -DSTRINGS=${ROR_MINGW_STRINGS}
            -DWRESTOOL=${ROR_WRESTOOL}
            -DMANIFEST=${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/RoraduRar2.manifest
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckWindowsModule.cmake")
endif()

# The Python tests of the training and evaluation tools (tools/training, tools/eval), one entry per
# file, run from the repository root with Debian's Python (python3-torch, -numpy, -scipy,
# -soundfile; timidity and freepats for the dry-material checks). The rendered path is compared
# with the renderer built here, with the weight file it was built with.
find_program(ROR_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(ROR_PYTHON3 AND NOT WIN32)   # they run the Linux renderer
    file(GLOB ROR_PYTHON_TESTS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
         "${CMAKE_CURRENT_SOURCE_DIR}/tools/training/test_*.py" "${CMAKE_CURRENT_SOURCE_DIR}/tools/eval/test_*.py")
    foreach(test_file IN LISTS ROR_PYTHON_TESTS)
        get_filename_component(test_name "${test_file}" NAME_WE)
        add_test(NAME "python_${test_name}" COMMAND "${ROR_PYTHON3}" -m unittest -v "${test_file}"
                 WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        # the tools' data folder: a fresh one under the build folder, never the user's own
        set_tests_properties("python_${test_name}" PROPERTIES TIMEOUT 900
            ENVIRONMENT "RORADURAR_DATA=${CMAKE_BINARY_DIR}/test-output/tool-data;OMP_NUM_THREADS=2;RORADURAR_RENDER=$<TARGET_FILE:roradurar_render>;RORADURAR_RENDER_WEIGHTS=${ROR_WEIGHT_FILE}")
    endforeach()
endif()
