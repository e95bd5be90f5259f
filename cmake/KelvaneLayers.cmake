# The layers of the updater, lowest first: the one place that orders them.
# A layer may use the layers before it in this list and no other; the front
# ends (cli, ui, win32) and the virtual device (sim) use those they link.
set(KELVANE_LAYERS core config image device protocol app)

# kelvane_include_root(TARGET NAME FOLDER): TARGET's sources and users see the
# headers of FOLDER as "NAME/...", through a folder of the build tree that
# holds a link to FOLDER alone; what TARGET links adds its own. So a source
# sees its own part and what it links, and an include of anything else does
# not build. (A path that climbs out of a folder, "../x/y.h", still finds
# files beside it: the test kelvane_layers looks at every include the
# compiler resolves, by whatever path.)
function(kelvane_include_root target name folder)
    set(root "${CMAKE_BINARY_DIR}/layers/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()

# kelvane_include_rule(FOLDER USES FOLDER...): what the sources of FOLDER (a
# folder of the tree, src/core or sim) may include, for kelvane_layers.
function(kelvane_include_rule folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
    list(JOIN arg_USES "," uses)
    set_property(GLOBAL APPEND PROPERTY KELVANE_INCLUDE_RULES "${folder}=${folder},${uses}")
endfunction()

# The layer and every layer below it that it reaches through its BELOW lists.
function(kelvane_layer_closure out name)
    set(closure "")
    get_property(below GLOBAL PROPERTY KELVANE_LAYER_${name}_BELOW)
    foreach(layer IN LISTS below)
        kelvane_layer_closure(reached ${layer})
        list(APPEND closure ${reached})
    endforeach()
    list(APPEND closure ${name})
    list(REMOVE_DUPLICATES closure)
    set(${out} ${closure} PARENT_SCOPE)
endfunction()

# kelvane_layer(NAME [BELOW LAYER...]) makes the library kelvane_NAME from
# src/NAME/, one layer of the updater, linked to the layers below it that it
# uses. A name outside KELVANE_LAYERS, or a BELOW list that names a layer
# that is not below, stops the configuration.
function(kelvane_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BELOW")
    list(FIND KELVANE_LAYERS ${name} position)
    if(position LESS 0)
        message(FATAL_ERROR "kelvane_layer(${name}): ${name} is not one of the layers "
                            "(${KELVANE_LAYERS}); add it to KELVANE_LAYERS in "
                            "cmake/KelvaneLayers.cmake, where they are ordered")
    endif()
    foreach(layer IN LISTS arg_BELOW)
        list(FIND KELVANE_LAYERS ${layer} below)
        if(below LESS 0 OR below GREATER_EQUAL position)
            message(FATAL_ERROR "kelvane_layer(${name} BELOW ... ${layer}): ${layer} is not below "
                                "${name} in KELVANE_LAYERS (${KELVANE_LAYERS}): a layer uses only "
                                "the layers below it")
        endif()
    endforeach()
    add_library(kelvane_${name} STATIC)
    kelvane_include_root(kelvane_${name} ${name} "${PROJECT_SOURCE_DIR}/src/${name}")
    set_property(GLOBAL PROPERTY KELVANE_LAYER_${name}_BELOW ${arg_BELOW})
    kelvane_layer_closure(reached ${name})
    list(TRANSFORM reached PREPEND src/ OUTPUT_VARIABLE uses)
    kelvane_include_rule(src/${name} USES ${uses})
    list(TRANSFORM arg_BELOW PREPEND kelvane_)
    target_link_libraries(kelvane_${name} PUBLIC ${arg_BELOW})
endfunction()

# kelvane_front_end(TARGET NAME FOLDER USES LAYER... [ALSO FOLDER...]): the
# library TARGET, made elsewhere from FOLDER, sees FOLDER as "NAME/..." and
# links the layers it uses (with those below them); ALSO names other folders
# of the tree whose headers it may include (tools, for the image generator).
function(kelvane_front_end target name folder)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "USES;ALSO")
    kelvane_include_root(${target} ${name} "${folder}")
    set(uses ${arg_ALSO})
    foreach(layer IN LISTS arg_USES)
        kelvane_layer_closure(reached ${layer})
        list(TRANSFORM reached PREPEND src/)
        list(APPEND uses ${reached})
    endforeach()
    list(REMOVE_DUPLICATES uses)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
    kelvane_include_rule(${relative} USES ${uses})
    list(TRANSFORM arg_USES PREPEND kelvane_)
    target_link_libraries(${target} PUBLIC ${arg_USES})
endfunction()
