# kelvane_add_device_test(TARGET [gtest_discover_tests options...])
#
# Registers a GoogleTest executable whose tests use the in-process virtual
# device (sim/VirtualDevice.h): each test runs with the node preload and
# umockdev's preload in LD_PRELOAD, and the program tells AddressSanitizer to
# accept them ahead of its runtime.
function(kelvane_add_device_test target)
    add_dependencies(${target} kelvane_nodeio)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp)
    gtest_discover_tests(${target} ${ARGN}
        PROPERTIES ENVIRONMENT "LD_PRELOAD=${KELVANE_NODEIO_LIBRARY}:libumockdev-preload.so.0")
endfunction()

# In a cross build the tests run under wine (the emulator of the toolchain
# file), in a private prefix under the build tree that the fixture makes once
# (tests/support/wine.sh). They take turns: the tests with the virtual device
# restart the prefix's wineserver inside kelvane-sim. wine turns file names
# and arguments into Windows' text with the locale's character set, so they
# run in a UTF-8 locale whatever the machine's (a fresh Debian has none,
# which is ASCII, and the tests' non-ASCII names would not survive it).
if(CMAKE_CROSSCOMPILING)
    set(KELVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    foreach(step start stop)
        add_test(NAME kelvane_wine_${step}
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/support/wine_prefix.sh ${step}
                         ${KELVANE_WINE_PREFIX})
    endforeach()
    set_tests_properties(kelvane_wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    set_tests_properties(kelvane_wine_stop PROPERTIES FIXTURES_CLEANUP wine)
    set_tests_properties(kelvane_wine_start kelvane_wine_stop PROPERTIES
                         ENVIRONMENT LC_ALL=C.UTF-8)
endif()

# kelvane_wine_test(TEST...): runs the tests under wine in that prefix.
function(kelvane_wine_test)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT
        "WINEPREFIX=${KELVANE_WINE_PREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        LC_ALL=C.UTF-8)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wineserver)
endfunction()

# kelvane_add_gtest(TARGET [gtest_discover_tests options...])
# Registers a GoogleTest executable: natively each case as a test of its own;
# in a cross build the whole program as one test under wine, whose start-up
# costs far more than a case.
function(kelvane_add_gtest target)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${target} COMMAND ${target})
        kelvane_wine_test(${target})
    else()
        gtest_discover_tests(${target} ${ARGN})
    endif()
endfunction()
