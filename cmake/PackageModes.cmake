# SPDX-License-Identifier: ISC
# PackageModes.cmake -- the modes in the Debian package and the source tarball, whatever the builder's umask
# cpack runs this script twice (CPACK_PRE_BUILD_SCRIPTS and CPACK_POST_BUILD_SCRIPTS). The
# directories that the installation makes, the files of a checkout and the members of the
# Debian package's ar archive have the modes of the builder's umask (0775 and 0664 under umask
# 002), which the archives would keep.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Before the archives are made, in the staged tree: every directory becomes 0755, and every
  # file 0644, or 0755 when its owner may run it.
  execute_process(COMMAND chmod -R u+rwX,go=rX "${CPACK_TEMPORARY_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

# After: the mode of each member of a Debian package (debian-binary, control.tar.gz and
# data.tar.gz), the 8 bytes at 40 in the member's 60-byte header, is written as 100644. The
# members follow the 8-byte magic, each padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" "100644  ")
  file(SIZE "${package}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_offset "${offset} + 40")
    execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
                    INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
