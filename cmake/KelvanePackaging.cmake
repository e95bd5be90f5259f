# Debian packages through CPack. In a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, `cpack -G DEB` makes two packages, one per
# install component:
#   kelvane      kelvane-updater, kelvane-cli, the udev rule, the desktop
#                entry, the icons, the AppStream metadata and the man pages
#   kelvane-sim  kelvane-sim, its preload and its man page
# scripts/package-test.sh builds, checks, installs and removes them.
set(kelvane_packages kelvane)
if(KELVANE_BUILD_SIM)
    list(APPEND kelvane_packages kelvane-sim)
endif()

# What Debian wants in /usr/share/doc of every package. The packages are
# native (made from the project's own tree, versioned as the project), so the
# changelog is changelog.gz.
set(kelvane_changelog "${PROJECT_BINARY_DIR}/debian/changelog")
add_custom_command(OUTPUT "${kelvane_changelog}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/debian/changelog
            "${kelvane_changelog}"
    COMMAND gzip -9nf "${kelvane_changelog}"
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/debian/changelog
    VERBATIM)
add_custom_target(kelvane_changelog ALL DEPENDS "${kelvane_changelog}.gz")
foreach(package IN LISTS kelvane_packages)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright "${kelvane_changelog}.gz"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT "Kelvane developers <dev@kelvane.invalid>")
set(CPACK_COMPONENTS_ALL ${kelvane_packages})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

# Version and architecture come from the project and the build (dpkg); the
# dependencies from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvane)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_KELVANE_PACKAGE_NAME kelvane)
set(CPACK_DEBIAN_KELVANE_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_KELVANE_DESCRIPTION
    "firmware updater for the Tamberlo USB device
Kelvane writes new firmware into the Tamberlo, a USB HID device. The firmware
image and the device's configuration travel inside the program. At start it
verifies the image; it finds the device by its USB vendor and product ID and
writes the image with a log of every step, a progress bar and the elapsed
time.
.
This package holds the window (kelvane-updater), the same updater in a
terminal (kelvane-cli) and a udev rule that lets the user at the seat open
the device without root.")

set(CPACK_DEBIAN_KELVANE-SIM_PACKAGE_NAME kelvane-sim)
set(CPACK_DEBIAN_KELVANE-SIM_PACKAGE_SECTION devel)
# umockdev's preload is loaded by name through LD_PRELOAD, which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_KELVANE-SIM_PACKAGE_DEPENDS umockdev)
set(CPACK_DEBIAN_KELVANE-SIM_PACKAGE_SUGGESTS kelvane)
set(CPACK_COMPONENT_KELVANE-SIM_DESCRIPTION
    "virtual Tamberlo device for the Kelvane firmware updater
kelvane-sim runs a command with a virtual Tamberlo in upgrade mode: a USB HID
device under /sys/class/hidraw with its /dev/hidrawN node, served by a model
of the device's side of the protocol. The updater finds and updates it with
its ordinary code; nothing needs root, a kernel module or hardware. Faults
(refused, dropped, delayed or garbled replies, silence, unplugging) can be
planned for any command.")

include(CPack)
