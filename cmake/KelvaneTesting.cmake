# kelvane_add_device_test(TARGET [gtest_discover_tests options...])
#
# Registers a GoogleTest executable whose tests use the in-process virtual
# device (sim/VirtualDevice.h): each test runs with the node preload and
# umockdev's preload, with AddressSanitizer told that they come before it.
function(kelvane_add_device_test target)
    add_dependencies(${target} kelvane_nodeio)
    gtest_discover_tests(${target} ${ARGN}
        PROPERTIES ENVIRONMENT
        "LD_PRELOAD=${KELVANE_NODEIO_LIBRARY}:libumockdev-preload.so.0;ASAN_OPTIONS=verify_asan_link_order=0")
endfunction()
