# SPDX-License-Identifier: ISC
# toolchain-arm-linux-gnueabihf.cmake -- the cross build for 32-bit ARM (Debian armhf)
# 32-bit ARM with hardware floating point (Debian armhf: ARMv7, Raspberry Pi 2 and later with a
# 32-bit system), built with Debian's g++-arm-linux-gnueabihf and tested under qemu-arm:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
set(QUILLMAR_TRIPLE arm-linux-gnueabihf)
set(QUILLMAR_PROCESSOR armv7l)
set(QUILLMAR_QEMU qemu-arm)
set(QUILLMAR_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
