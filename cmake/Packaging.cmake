# SPDX-License-Identifier: ISC
# Installation in the usual Unix places, and a Debian package built with CPack:
#   bin/quillmar
#   share/man/man1/quillmar.1
#   share/doc/quillmar/README.md and share/doc/quillmar/examples/ (the sample board, the
#   systemd units and the crontab line), laid out as in the source tree so that the sample
#   configuration still finds its board when the examples directory is copied somewhere.
include(GNUInstallDirs)

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/quillmar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/sample.cfg examples/crontab DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/board/callers.log DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/board)
install(FILES examples/systemd/quillmar.path examples/systemd/quillmar.service
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)

set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "Glenmorrow")
set(CPACK_PACKAGE_CONTACT "Glenmorrow sysop tools <sysop@glenmorrow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "QUILLMAR reads the tail of a bulletin board's caller log, picks the ten
newest callers that are not on an exclusion list, rewrites each entry as a
sentence such as: JOHN DOE called this afternoon at 2:35 p.m., and writes the
last-ten-callers bulletin twice, with ANSI colour and in plain text. Run it
after each call, from cron or from a systemd path unit.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A static executable needs no shared library; a dynamic one gets its dependencies from
# dpkg-shlibdeps.
if(QUILLMAR_STATIC AND NOT QUILLMAR_SANITIZE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
