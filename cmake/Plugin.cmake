# The plug-in. juce_add_plugin makes a static "shared code" library (target RoraduRar2) that holds all of
# the system's own code and the JUCE modules; the VST3 module links it, and so do the tests and the
# benchmarks, so everything is compiled once.
set(ROR_FORMATS VST3)
if(ROR_AAX_SDK_PATH)
    juce_set_aax_sdk_path("${ROR_AAX_SDK_PATH}")
    list(APPEND ROR_FORMATS AAX)
endif()

juce_add_plugin(RoraduRar2
    COMPANY_NAME "roridod"
    # The addresses the about box shows; the VST3 factory publishes them to hosts.
    COMPANY_WEBSITE "https://roridod.example"
    COMPANY_EMAIL "support@roridod.example"
    BUNDLE_ID "com.roridod.roradurar2"
    PLUGIN_MANUFACTURER_CODE Qrbl
    PLUGIN_CODE TQV5
    PRODUCT_NAME "RoraduRar2"
    DESCRIPTION "Vaderorar Uzuvor Ovudoridi"
    VERSION 2.0.4
    FORMATS ${ROR_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Restoration
    AAX_CATEGORY AAX_ePlugInCategory_NoiseReduction)

file(GLOB_RECURSE ROR_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/source/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/source/*.h")
target_sources(RoraduRar2 PRIVATE ${ROR_SOURCES})
if(ROR_WEIGHT_SOURCES)
    target_sources(RoraduRar2 PRIVATE ${ROR_WEIGHT_SOURCES})
endif()

target_include_directories(RoraduRar2 PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")

target_compile_definitions(RoraduRar2 PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    # Assertions stay live in release builds: they are logged, and the tests turn a logged assertion
    # into a failure.
    JUCE_LOG_ASSERTIONS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # No audio file codecs: the plug-in reads and writes no audio files, and the distribution's JUCE
    # would otherwise need the system FLAC and Ogg Vorbis libraries at link and load time.
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)

if(TARGET RoraduRar2Resources)
    target_link_libraries(RoraduRar2 PRIVATE RoraduRar2Resources)
endif()

target_link_libraries(RoraduRar2
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        Eigen3::Eigen
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# No LTO: the link of the test binaries and the module stays quick on two cores.
set_target_properties(RoraduRar2 PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF POSITION_INDEPENDENT_CODE ON)

# Helper for executables that use the shared code: they see the same module headers and configuration
# macros the library was compiled with (the same trick JUCE uses for its own wrapper targets).
function(ror_link_shared_code target)
    target_link_libraries(${target} PRIVATE RoraduRar2)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:RoraduRar2,INCLUDE_DIRECTORIES>)
    # JUCE's own folders among them stay system folders here too (see CMakeLists.txt).
    target_include_directories(${target} SYSTEM PRIVATE
        "$<FILTER:$<TARGET_PROPERTY:RoraduRar2,INCLUDE_DIRECTORIES>,INCLUDE,^${JUCE_MODULES_DIR}>")
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:RoraduRar2,COMPILE_DEFINITIONS>)
    if(TARGET RoraduRar2Resources)
        target_link_libraries(${target} PRIVATE RoraduRar2Resources)
    endif()
endfunction()

# JuceHeader.h for the shared code and everything that links it.
juce_generate_juce_header(RoraduRar2)

# `cmake --install build` copies the VST3 bundle to where Linux hosts look for it: the user's ~/.vst3
# folder unless ROR_VST3_INSTALL_DIR names another (a relative folder is taken inside the install
# prefix, for example lib/vst3 with --prefix /usr/local).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(ROR_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE STRING "Folder that cmake --install copies RoraduRar2.vst3 into")
    get_target_property(ror_vst3_bundle RoraduRar2_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    install(DIRECTORY "${ror_vst3_bundle}" DESTINATION "${ROR_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
endif()
