# kelvane_layer(NAME [BELOW LAYER...]) makes the library kelvane_NAME from
# src/NAME/, one layer of the updater, linked to the layers below it.
#
# A layer's include root is a folder of the build tree that holds a link to
# its own source folder only; linking the layers below brings their roots. So
# a source sees the headers of its layer and of the layers below and nothing
# else: an include that points upward does not build.
function(kelvane_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BELOW")
    set(root "${CMAKE_BINARY_DIR}/layers/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
    add_library(kelvane_${name} STATIC)
    target_include_directories(kelvane_${name} PUBLIC "${root}")
    list(TRANSFORM arg_BELOW PREPEND kelvane_)
    target_link_libraries(kelvane_${name} PUBLIC ${arg_BELOW})
endfunction()
