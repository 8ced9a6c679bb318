# SPDX-License-Identifier: ISC
# toolchain-aarch64-linux-gnu.cmake -- the cross build for 64-bit ARM (Debian arm64)
# 64-bit ARM (Debian arm64: Raspberry Pi 3 and later with a 64-bit system), built with
# Debian's g++-aarch64-linux-gnu and tested under qemu-aarch64:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(QUILLMAR_TRIPLE aarch64-linux-gnu)
set(QUILLMAR_PROCESSOR aarch64)
set(QUILLMAR_QEMU qemu-aarch64)
set(QUILLMAR_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
