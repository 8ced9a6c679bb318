# SPDX-License-Identifier: ISC
# WindowsPackaging.cmake -- the zip a Windows sysop unpacks: quillmar-VERSION-win64.zip from cpack
#   quillmar-VERSION-win64/quillmar.exe          static: no DLL beside it
#   quillmar-VERSION-win64/README.txt            the short guide for Windows
#   quillmar-VERSION-win64/README-full.txt       the whole README
#   quillmar-VERSION-win64/LICENSE.txt
#   quillmar-VERSION-win64/examples/             the sample configuration and board, laid out as
#                                                in the sources, with build/ for its bulletins
#   quillmar-VERSION-win64/examples/windows/     a Task Scheduler task, install-task.cmd and a
#                                                batch for the board's log-off event
# Every text file has CR LF line ends, as Notepad and cmd.exe expect.
set(quillmar_windows_staging ${CMAKE_CURRENT_BINARY_DIR}/windows-staging)

# Copies the text file with CR LF line ends (a file that has them already is copied as it is);
# a file NAME.in is configured on the way, its @VARIABLE@ references replaced.
function(quillmar_crlf_copy source target)
  file(READ ${source} text)
  if(source MATCHES "\\.in$")
    string(CONFIGURE "${text}" text @ONLY)
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

quillmar_crlf_copy(${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in ${quillmar_windows_staging}/README.txt)
quillmar_crlf_copy(${PROJECT_SOURCE_DIR}/README.md ${quillmar_windows_staging}/README-full.txt)
quillmar_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${quillmar_windows_staging}/LICENSE.txt)
# The task names quillmar.exe in the folder the zip unpacks to, which holds the version.
quillmar_crlf_copy(${PROJECT_SOURCE_DIR}/examples/windows/quillmar-task.xml.in ${quillmar_windows_staging}/quillmar-task.xml)
foreach(example install-task.cmd logoff.cmd)
  quillmar_crlf_copy(${PROJECT_SOURCE_DIR}/examples/windows/${example} ${quillmar_windows_staging}/${example})
endforeach()

install(TARGETS quillmar RUNTIME DESTINATION .)
install(FILES ${quillmar_windows_staging}/README.txt ${quillmar_windows_staging}/README-full.txt
              ${quillmar_windows_staging}/LICENSE.txt
        DESTINATION .)
install(FILES examples/sample.cfg DESTINATION examples)
install(FILES examples/board/callers.log DESTINATION examples/board)
install(FILES ${quillmar_windows_staging}/quillmar-task.xml ${quillmar_windows_staging}/install-task.cmd
              ${quillmar_windows_staging}/logoff.cmd
        DESTINATION examples/windows)
# The sample configuration writes its bulletins to build\ beside examples\.
install(DIRECTORY DESTINATION build)

set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VENDOR "${QUILLMAR_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME quillmar-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
