# What both Windows toolchains share (cmake/mingw-w64-x86_64.cmake and
# cmake/mingw-w64-i686.cmake set CMAKE_SYSTEM_PROCESSOR and KELVANE_MINGW,
# then include this): Debian's mingw-w64 cross compiler with POSIX threads,
# so std::thread works, linking statically, so each .exe needs only system
# DLLs, and building byte for byte the same wherever and whenever it builds.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KELVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVANE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No build folder in the programs: the debug information and any __FILE__
# name the sources from the tree's root and the build folder as "build". The
# last map that matches wins, so the build folder (which may lie inside the
# tree) comes last. libxml2 is built with this file too.
set(kelvane_prefix_maps "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(NOT CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
    string(APPEND kelvane_prefix_maps " -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
endif()
set(CMAKE_C_FLAGS_INIT "${kelvane_prefix_maps}")
set(CMAKE_CXX_FLAGS_INIT "${kelvane_prefix_maps}")
# libstdc++, libgcc and winpthread go into the executable; no link time in
# the PE header.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# The programs run under wine here; tests and test discovery use it.
find_program(KELVANE_WINE wine)
if(KELVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_WINE})
endif()
