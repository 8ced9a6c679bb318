# SPDX-License-Identifier: ISC
# Packaging.cmake -- installation, the Debian package and the source tarball
# Installation in the usual Unix places, the Debian package and the source tarball:
#   bin/quillmar
#   share/man/man1/quillmar.1
#   share/doc/quillmar/README.md and LICENSE
#   share/doc/quillmar/examples/ (the sample board, the systemd units and the crontab line),
#   laid out as in the source tree so that the sample configuration still finds its board when
#   the examples directory is copied somewhere.
#   lib/systemd/system/quillmar@.service and quillmar@.path, the unit templates, where systemd
#   finds them; a template is never enabled by itself, so installing them starts nothing.
# The Debian build (-DQUILLMAR_DEBIAN=ON) installs the manual page and the README gzipped, with
# the Debian changelog (changelog.Debian.gz) and a machine-readable copyright file in place of
# LICENSE, as Debian policy wants them, and builds the same package from the same commit in
# any directory: every date in it is SOURCE_DATE_EPOCH, the time of the last commit.
include(GNUInstallDirs)

# Where reports go: the package's Maintainer, the README and the manual page name it.
set(QUILLMAR_MAINTAINER "The QUILLMAR developers <bugs@quillmar.example>")
# The Debian revision of the package: 1.0.0-1 is the first package of upstream version 1.0.0.
set(QUILLMAR_DEBIAN_REVISION 1)

set(quillmar_staging ${CMAKE_CURRENT_BINARY_DIR}/install-staging)

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QUILLMAR_DEBIAN)
  # Stripped as Debian's dh_strip does it: the symbol table and the compiler's .comment go.
  install(CODE "
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmar\"
                    COMMAND_ERROR_IS_FATAL ANY)
  ")
endif()

# The systemd service and the crontab line name the installed program: they are configured when
# they are installed, with the prefix of that installation (cmake --install --prefix, or /usr
# in the Debian package), not the prefix the build was configured with.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(quillmar_bindir_code "set(QUILLMAR_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
else()
  set(quillmar_bindir_code "set(QUILLMAR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")")
endif()
install(CODE "
  ${quillmar_bindir_code}
  configure_file(\"${PROJECT_SOURCE_DIR}/examples/systemd/quillmar@.service.in\"
                 \"${quillmar_staging}/quillmar@.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/examples/crontab.in\" \"${quillmar_staging}/crontab\" @ONLY)
")
install(FILES examples/sample.cfg ${quillmar_staging}/crontab DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/board/callers.log DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/board)
install(FILES examples/systemd/callers-log.conf examples/systemd/board.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)
# The unit templates go where systemd looks for the units of packages: lib/systemd/system below
# the prefix, whatever the library directory is (lib64, lib/x86_64-linux-gnu), so
# /usr/local/lib/systemd/system or, from the package, /usr/lib/systemd/system (which systemd
# searches beside /lib/systemd/system on bookworm, and alone after it).
set(quillmar_unitdir lib/systemd/system)
install(FILES ${quillmar_staging}/quillmar@.service examples/systemd/quillmar@.path
        DESTINATION ${quillmar_unitdir})

if(NOT QUILLMAR_DEBIAN)
  install(FILES doc/quillmar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # The changelog's newest entry must be this version, or lintian and dpkg see another.
  # Its trailer line names the maintainer, as the package does.
  set(debian_version ${PROJECT_VERSION}-${QUILLMAR_DEBIAN_REVISION})
  file(STRINGS cmake/debian/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^quillmar \\(${debian_version}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins with '${changelog_head}', not version ${debian_version}")
  endif()
  file(STRINGS cmake/debian/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(FIND "${changelog_trailer}" " -- ${QUILLMAR_MAINTAINER}  " at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "cmake/debian/changelog is signed '${changelog_trailer}', not by ${QUILLMAR_MAINTAINER}")
  endif()

  # The copyright file in Debian's machine-readable format, the licence text taken from LICENSE
  # (whose first line, the copyright line, CMakeLists.txt has read).
  file(STRINGS LICENSE license_lines)
  list(POP_FRONT license_lines)
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${QUILLMAR_COPYRIGHT}")
  set(copyright_text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND copyright_text "Upstream-Name: quillmar\n\nFiles: *\nCopyright: ${copyright_holder}\nLicense: ISC\n")
  # The licence paragraph: its text indented by a space, the blank lines written as " .".
  list(POP_FRONT license_lines)
  string(APPEND copyright_text "\nLicense: ISC\n")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND copyright_text " .\n")
    else()
      string(APPEND copyright_text " ${line}\n")
    endif()
  endforeach()
  file(WRITE ${quillmar_staging}/copyright "${copyright_text}")

  # Compressed as Debian's tools do it: best compression, no name and no time stamp inside.
  install(CODE "
    foreach(pair \"doc/quillmar.1;quillmar.1.gz\" \"README.md;README.md.gz\" \"cmake/debian/changelog;changelog.Debian.gz\")
      list(GET pair 0 source)
      list(GET pair 1 target)
      execute_process(COMMAND \"${QUILLMAR_GZIP}\" -9nc \"${PROJECT_SOURCE_DIR}/\${source}\"
                      OUTPUT_FILE \"${quillmar_staging}/\${target}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  ")
  install(FILES ${quillmar_staging}/quillmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME quillmar)
  install(FILES ${quillmar_staging}/README.md.gz ${quillmar_staging}/changelog.Debian.gz ${quillmar_staging}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "${QUILLMAR_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "QUILLMAR reads the tail of a bulletin board's caller log, picks the ten
newest callers that are not on an exclusion list, rewrites each entry as a
sentence such as: JOHN DOE called this afternoon at 2:35 p.m., and writes the
last-ten-callers bulletin twice, with ANSI colour and in plain text. Run it
after each call, from cron or from a systemd path unit.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The one binary package is the Debian package; see CPackProjectConfig.cmake below.
set(CPACK_GENERATOR DEB)

# The source tarball: quillmar-VERSION/ holding the source tree as it is, without the version
# control files, build directories or scratch directories beside the sources.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME quillmar-${PROJECT_VERSION})
# The source directory as a pattern, each special character behind a backslash that is itself
# doubled, since CPack writes the patterns into a file that CMake reads again.
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\\\\\1" source_dir_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    "^${source_dir_pattern}/\\\\.git(/|$)"
    "^${source_dir_pattern}/build[^/]*/"
    "^${source_dir_pattern}/out/"
    "^${source_dir_pattern}/scratch/"
    "\\\\.swp$"
    "~$")

if(QUILLMAR_DEBIAN)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLMAR_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLMAR_DEBIAN_REVISION})
endif()
# The package and the source tarball get the same modes whatever the builder's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackageModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackageModes.cmake)
# A binary package other than the Debian package of a Debian build is refused, with the ways to
# do it right. The Debian package from any other build would hold the static executable
# without the Debian files; and a tarball of the installed tree (cpack -G TGZ) is unpacked
# wherever its user likes, while its systemd service and crontab line must name the installed
# program: CPack installs them under its staging directory and they would name that.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
# Every date in the package and the tarball is SOURCE_DATE_EPOCH: the one in the environment,
# otherwise the time of the last commit, read when cpack runs (a tree without git history, such
# as the unpacked tarball, takes the date of the Debian changelog's newest entry). Two builds of
# one commit in two directories then give the same bytes.
find_program(QUILLMAR_GIT git)
find_program(QUILLMAR_DPKG_PARSECHANGELOG dpkg-parsechangelog)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
set(QUILLMAR_DEBIAN ${QUILLMAR_DEBIAN})
if(CPACK_INSTALL_CMAKE_PROJECTS AND NOT (CPACK_GENERATOR STREQUAL \"DEB\" AND QUILLMAR_DEBIAN))
  message(FATAL_ERROR \"cpack makes the Debian package, from a build configured with -DQUILLMAR_DEBIAN=ON, \"
                      \"and the source tarball, with --config CPackSourceConfig.cmake; no other package, since \"
                      \"the systemd service and the crontab line name the installed program. To install this \"
                      \"build: cmake --install BUILD-DIR --prefix PREFIX\")
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch \"\")
  if(EXISTS \"${QUILLMAR_GIT}\")
    execute_process(COMMAND \"${QUILLMAR_GIT}\" -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES \"^[0-9]+$\" AND EXISTS \"${QUILLMAR_DPKG_PARSECHANGELOG}\")
    execute_process(COMMAND \"${QUILLMAR_DPKG_PARSECHANGELOG}\" -l \"${PROJECT_SOURCE_DIR}/cmake/debian/changelog\"
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(epoch MATCHES \"^[0-9]+$\")
    set(ENV{SOURCE_DATE_EPOCH} \"\${epoch}\")
  endif()
endif()
")

include(CPack)
