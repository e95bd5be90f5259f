# Windows: the configuration, the image, the icon and the version record are
# resources of each program's own module. The resource script is generated
# here and compiled with windres; kelvane_embedded is an object library so
# that its object goes straight into every program that links it (from a
# static library nothing would pull it in).
set(icon_pngs 32 64 128 256)
list(TRANSFORM icon_pngs REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/icons/kelvane-updater-\\1.png")
set(icon "${CMAKE_CURRENT_BINARY_DIR}/kelvane-updater.ico")
add_custom_command(OUTPUT "${icon}"
    COMMAND kelvane-mkicon --out "${icon}" ${icon_pngs}
    DEPENDS kelvane-mkicon ${icon_pngs}
    COMMENT "Making the icon"
    VERBATIM)

set(KELVANE_CONFIG_ID 129)
set(KELVANE_IMAGE_ID 130)
set(KELVANE_RC_CONFIG "${KELVANE_CONFIG}")
set(KELVANE_RC_IMAGE "${image}")
set(KELVANE_RC_ICON "${icon}")
string(REPLACE "." "," KELVANE_RC_VERSION "${PROJECT_VERSION}")
set(script "${CMAKE_CURRENT_BINARY_DIR}/Resources.rc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Resources.rc.in" "${script}" @ONLY)
set_source_files_properties("${script}" PROPERTIES
    OBJECT_DEPENDS "${KELVANE_CONFIG};${image};${icon};${config_checked}")

add_library(kelvane_embedded OBJECT "${script}")
target_link_libraries(kelvane_embedded PUBLIC kelvane_core)
