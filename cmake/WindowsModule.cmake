# The Windows module's own additions (after cmake/Plugin.cmake): the image libraries for the shared
# code, and the version resource and application manifest, compiled into the module only. JUCE adds
# a version resource to applications only, so the resource script is the project's own, configured
# from the project version and the plug-in's settings.
target_link_libraries(RoraduRar2 PUBLIC RoraduRar2ImageLibs)

get_target_property(ROR_COMPANY_NAME RoraduRar2 JUCE_COMPANY_NAME)
get_target_property(ROR_PRODUCT_NAME RoraduRar2 JUCE_PRODUCT_NAME)
set(ROR_MANIFEST_FILE "${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/RoraduRar2.manifest")
set(ROR_RESOURCE_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/generated/RoraduRar2.rc")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/RoraduRar2.rc.in" "${ROR_RESOURCE_SCRIPT}" @ONLY)
set_source_files_properties("${ROR_RESOURCE_SCRIPT}" PROPERTIES OBJECT_DEPENDS "${ROR_MANIFEST_FILE}")
target_sources(RoraduRar2_VST3 PRIVATE "${ROR_RESOURCE_SCRIPT}")

# Symbols stripped from the module: it is mostly the weight text; the names are of no use to a host.
target_link_options(RoraduRar2_VST3 PRIVATE -s)
