# Linux: a resource table generated into C++ source (kelvane-embed), built
# into the static library kelvane_embedded.
add_executable(kelvane-embed ${CMAKE_CURRENT_LIST_DIR}/embed.cpp)

set(generated "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedResources.cpp")
add_custom_command(OUTPUT "${generated}"
    COMMAND kelvane-embed --out "${generated}" --config "${KELVANE_CONFIG}" --image "${image}"
            --version "${PROJECT_VERSION}"
    DEPENDS kelvane-embed "${KELVANE_CONFIG}" "${image}" "${config_checked}"
    COMMENT "Embedding the configuration and the firmware image"
    VERBATIM)

add_library(kelvane_embedded STATIC "${generated}")
target_link_libraries(kelvane_embedded PUBLIC kelvane_core)
