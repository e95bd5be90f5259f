# Linux: a resource table generated into C++ source (kelvane-embed), built
# into a static library.
add_executable(kelvane-embed ${CMAKE_CURRENT_LIST_DIR}/embed.cpp)

# kelvane_embed_resources(TARGET CONFIG IMAGE): see resources/CMakeLists.txt.
function(kelvane_embed_resources target config image)
    set(checked "${CMAKE_CURRENT_BINARY_DIR}/${target}-config-checked.stamp")
    kelvane_check_config("${config}" "${checked}")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    add_custom_command(OUTPUT "${generated}"
        COMMAND kelvane-embed --out "${generated}" --config "${config}" --image "${image}"
                --version "${PROJECT_VERSION}"
        DEPENDS kelvane-embed "${config}" "${image}" "${checked}"
        COMMENT "Embedding ${config} and ${image}"
        VERBATIM)
    add_library(${target} STATIC "${generated}")
    target_link_libraries(${target} PUBLIC kelvane_core)
endfunction()
