# SPDX-License-Identifier: ISC
# DebianCross.cmake -- what the toolchain files for Debian's cross compilers share
# The part the toolchain files for Debian's cross compilers share. Each sets QUILLMAR_TRIPLE
# (the GNU triple of the compiler and of its libraries under /usr/TRIPLE), QUILLMAR_PROCESSOR
# QUILLMAR_QEMU (the qemu-user emulator for the target) and QUILLMAR_LOADER (the file name of
# the target's dynamic loader) and then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUILLMAR_PROCESSOR})
set(CMAKE_C_COMPILER ${QUILLMAR_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUILLMAR_TRIPLE}-g++)

# Headers, libraries and packages come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs run here under qemu-user; no binfmt registration is needed. The emulator is
# given no -L prefix: with one, qemu shows the prefix directory in place of "/" to the
# program, and a path resolved from the root would find the cross tree's entries there. The
# test programs name the loader in the cross tree instead (cmake/TestFramework.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMAR_QEMU})
set(QUILLMAR_TARGET_ROOT /usr/${QUILLMAR_TRIPLE})
