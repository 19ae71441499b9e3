# Fonts, SVG icons and the logo are compiled into the module as JUCE binary data, so the editor never
# reads a file at run time. The symbol of each resource is its file name with '-' and '.' folded by
# juceaide (Roboto-Regular.ttf -> BinaryData::RobotoRegular_ttf).
file(GLOB ROR_RESOURCE_FILES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/*.ttf"
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/*.svg"
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/*.png")

if(ROR_RESOURCE_FILES)
    juce_add_binary_data(RoraduRar2Resources NAMESPACE BinaryData HEADER_NAME BinaryData.h
        SOURCES ${ROR_RESOURCE_FILES})
    set_target_properties(RoraduRar2Resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
