# The network's trained weights are compiled into the module as base64 text. The committed value file
# (3,089,896 little-endian float32 values in tensor order) is turned into one generated source by the
# host tool weightgen, which checks the file's size and that every text decodes back to the file's
# values; a bad file fails the build. The source is regenerated only when the value file or the
# generator changes. Sets ROR_WEIGHT_SOURCES for the plug-in's shared code (cmake/Plugin.cmake).
set(ROR_WEIGHT_FILE "${CMAKE_CURRENT_SOURCE_DIR}/source/network/weights/mask_network.f32"
    CACHE FILEPATH "Weight value file of the mask network (float32, little-endian, tensor order)")

if(NOT EXISTS "${ROR_WEIGHT_FILE}")
    message(FATAL_ERROR "Network weight file not found: ${ROR_WEIGHT_FILE} (set ROR_WEIGHT_FILE)")
endif()

add_executable(RoraduRar2WeightGen
    "${CMAKE_CURRENT_SOURCE_DIR}/tools/weightgen/weightgen.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/source/network/weights/Base64.cpp")
target_include_directories(RoraduRar2WeightGen PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")

set(ROR_WEIGHT_TEXT_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/MaskNetworkWeightText.cpp")
add_custom_command(
    OUTPUT "${ROR_WEIGHT_TEXT_SOURCE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND RoraduRar2WeightGen "${ROR_WEIGHT_FILE}" "${ROR_WEIGHT_TEXT_SOURCE}"
    DEPENDS RoraduRar2WeightGen "${ROR_WEIGHT_FILE}"
    COMMENT "Generating the network weight text from ${ROR_WEIGHT_FILE}"
    VERBATIM)
set_source_files_properties("${ROR_WEIGHT_TEXT_SOURCE}" PROPERTIES GENERATED TRUE)

set(ROR_WEIGHT_SOURCES "${ROR_WEIGHT_TEXT_SOURCE}")
