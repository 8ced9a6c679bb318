# SPDX-License-Identifier: ISC
# toolchain-x86_64-w64-mingw32.cmake -- 64-bit Windows, cross-built with Debian's mingw-w64 and tested under Wine
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
# The compiler is the posix-threads flavour (g++-mingw-w64-x86-64-posix), whose C++ library
# has std::thread and the other standard concurrency types; every program is linked
# statically, so quillmar.exe and the test programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMAR_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMAR_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMAR_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMAR_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the programs here, in a prefix of its own under the build directory (made once, by
# cmake/WineSetup.cmake), without its debugging chatter on standard error.
find_program(QUILLMAR_WINE NAMES wine wine64 REQUIRED)
set(QUILLMAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${QUILLMAR_WINEPREFIX} WINEDEBUG=-all ${QUILLMAR_WINE})
