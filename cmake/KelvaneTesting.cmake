# kelvane_add_device_test(TARGET [gtest_discover_tests options...])
#
# Registers a GoogleTest executable whose tests use the in-process virtual
# device (sim/VirtualDevice.h): each test runs under the umockdev preload,
# with AddressSanitizer told that the preload may be loaded before it.
set(KELVANE_DEVICE_TEST_ENVIRONMENT
    "LD_PRELOAD=libumockdev-preload.so.0"
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1")

function(kelvane_add_device_test target)
    gtest_discover_tests(${target} ${ARGN}
        PROPERTIES ENVIRONMENT "${KELVANE_DEVICE_TEST_ENVIRONMENT}")
endfunction()
