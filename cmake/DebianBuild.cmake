# SPDX-License-Identifier: ISC
# DebianBuild.cmake -- the build of the Debian package, as Debian policy wants it
# The build of the Debian package (-DQUILLMAR_DEBIAN=ON), as Debian policy wants it: the
# executable linked dynamically against the system libraries, compiled and linked with the
# hardening flags of dpkg-buildflags (PIE, stack protector, FORTIFY, RELRO, BIND_NOW), and its
# dependencies computed by dpkg-shlibdeps when CPack builds the package.
#
# The Debian architecture is that of the compiler's target, so a cross compiler (set with a
# toolchain file) gives a package and hardening flags for its own architecture.
set(QUILLMAR_STATIC OFF)

find_program(QUILLMAR_DPKG_ARCHITECTURE dpkg-architecture)
find_program(QUILLMAR_DPKG_BUILDFLAGS dpkg-buildflags)
find_program(QUILLMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
# CPack uses file(1) to find the ELF files whose libraries dpkg-shlibdeps looks up.
find_program(QUILLMAR_FILE file)
find_program(QUILLMAR_GZIP gzip)
foreach(tool DPKG_ARCHITECTURE DPKG_BUILDFLAGS DPKG_SHLIBDEPS FILE GZIP)
  if(NOT QUILLMAR_${tool})
    message(FATAL_ERROR "QUILLMAR_DEBIAN needs dpkg-architecture, dpkg-buildflags, dpkg-shlibdeps, file "
                        "and gzip (apt-get install dpkg-dev file)")
  endif()
endforeach()

if(NOT QUILLMAR_DEBIAN_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE compiler_target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # dpkg-architecture warns on standard error when the target is not the build machine's.
  execute_process(COMMAND ${QUILLMAR_DPKG_ARCHITECTURE} -t ${compiler_target} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  set(QUILLMAR_DEBIAN_ARCHITECTURE ${architecture} CACHE STRING
      "Debian architecture of the package (default: that of the compiler's target)")
endif()

# Every hardening feature dpkg knows, BIND_NOW included, for the package's architecture; run in
# the source directory so that -ffile-prefix-map maps it to "." in the debugging information.
function(quillmar_dpkg_buildflags variable result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          DEB_HOST_ARCH=${QUILLMAR_DEBIAN_ARCHITECTURE} ${QUILLMAR_DPKG_BUILDFLAGS} --get ${variable}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${flags}" PARENT_SCOPE)
endfunction()
quillmar_dpkg_buildflags(CPPFLAGS cppflags)
quillmar_dpkg_buildflags(CXXFLAGS cxxflags)
quillmar_dpkg_buildflags(LDFLAGS ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
# The compiler runs in the build directory, which the debugging information names too; mapped
# to "." as well, so that a build in any directory gives the same executable, build ID
# included. Given last, this mapping is the one taken for a build directory inside the sources.
string(APPEND CMAKE_CXX_FLAGS " -ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ldflags}")

# Position-independent code and a PIE link, asked for rather than left to the compiler's default.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
