# kelvane_add_device_test(TARGET [gtest_discover_tests options...])
#
# Registers a GoogleTest executable whose tests use the in-process virtual
# device (sim/VirtualDevice.h): each test runs with the node preload and
# umockdev's preload in LD_PRELOAD, and the program tells AddressSanitizer to
# accept them ahead of its runtime.
function(kelvane_add_device_test target)
    add_dependencies(${target} kelvane_nodeio)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/sim/SanitizerOptions.cpp)
    gtest_discover_tests(${target} ${ARGN}
        PROPERTIES ENVIRONMENT "LD_PRELOAD=${KELVANE_NODEIO_LIBRARY}:libumockdev-preload.so.0")
endfunction()
