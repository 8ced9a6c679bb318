# SPDX-License-Identifier: ISC
# TestFramework.cmake -- GoogleTest for the tests, native or cross-built
# GoogleTest for the tests; sets GTest_FOUND. A native build uses the installed GTest. A cross
# build uses one for the target when the target's tree has it, and otherwise builds GoogleTest
# from the sources Debian's googletest package puts in /usr/src/googletest, with the cross
# compiler.
#
# For tests/CMakeLists.txt it also sets, empty in a native build:
#   QUILLMAR_TEST_LINK_OPTIONS  the link options of the test programs
#   QUILLMAR_TEST_EMULATOR      the words that run the built quillmar on this machine, which the
#                               tests that start quillmar themselves put in front of it
set(QUILLMAR_TEST_LINK_OPTIONS "")
set(QUILLMAR_TEST_EMULATOR "")
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
  return()
endif()

find_package(GTest QUIET)
set(QUILLMAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT GTest_FOUND AND EXISTS ${QUILLMAR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLMAR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own sources are not held to this project's warnings.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  set(GTest_FOUND TRUE)
endif()

# The emulator runs without a -L prefix (cmake/DebianCross.cmake), so each test program names
# the loader and the libraries of the target's tree itself. The search path is an old-style
# DT_RPATH, which also serves the libraries' own dependencies: a DT_RUNPATH would not, and a
# program that needs libm only through libstdc++ would find it only where the target's
# multiarch libraries happen to be installed.
if(QUILLMAR_TARGET_ROOT AND QUILLMAR_LOADER)
  set(QUILLMAR_TEST_LINK_OPTIONS -Wl,--dynamic-linker=${QUILLMAR_TARGET_ROOT}/lib/${QUILLMAR_LOADER}
                                 -Wl,--disable-new-dtags -Wl,-rpath,${QUILLMAR_TARGET_ROOT}/lib)
endif()
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " QUILLMAR_TEST_EMULATOR)
if(QUILLMAR_TARGET_ROOT AND (NOT QUILLMAR_STATIC OR QUILLMAR_SANITIZE))
  # A dynamic quillmar asks for the loader where the target system has it: qemu finds it, and
  # the libraries, under -L.
  string(APPEND QUILLMAR_TEST_EMULATOR " -L ${QUILLMAR_TARGET_ROOT}")
endif()
