# Windows: the configuration, the image, the icon and the version record are
# resources of each program's own module. The resource script is generated
# and compiled with windres into an object library, so that its object goes
# straight into every program that links it (from a static library nothing
# would pull it in).
set(icon_pngs 32 64 128 256)
list(TRANSFORM icon_pngs REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/icons/kelvane-updater-\\1.png")
set(KELVANE_ICON "${CMAKE_CURRENT_BINARY_DIR}/kelvane-updater.ico" CACHE INTERNAL "")
add_custom_command(OUTPUT "${KELVANE_ICON}"
    COMMAND kelvane-mkicon --out "${KELVANE_ICON}" ${icon_pngs}
    DEPENDS kelvane-mkicon ${icon_pngs}
    COMMENT "Making the icon"
    VERBATIM)
add_custom_target(kelvane_icon DEPENDS "${KELVANE_ICON}")

# kelvane_embed_resources(TARGET CONFIG IMAGE): see resources/CMakeLists.txt.
function(kelvane_embed_resources target config image)
    set(checked "${CMAKE_CURRENT_BINARY_DIR}/${target}-config-checked.stamp")
    kelvane_check_config("${config}" "${checked}")
    set(KELVANE_CONFIG_ID 129)
    set(KELVANE_IMAGE_ID 130)
    set(KELVANE_RC_CONFIG "${config}")
    set(KELVANE_RC_IMAGE "${image}")
    set(KELVANE_RC_ICON "${KELVANE_ICON}")
    string(REPLACE "." "," KELVANE_RC_VERSION "${PROJECT_VERSION}")
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/resources/win32/Resources.rc.in" "${script}" @ONLY)
    set_source_files_properties("${script}" PROPERTIES
        OBJECT_DEPENDS "${config};${image};${KELVANE_ICON};${checked}")
    add_library(${target} OBJECT "${script}")
    target_link_libraries(${target} PUBLIC kelvane_core)
    # The check and the image are made in the directory that asks for them.
    add_custom_target(${target}_inputs DEPENDS "${image}" "${checked}")
    add_dependencies(${target} kelvane_icon ${target}_inputs)
endfunction()
