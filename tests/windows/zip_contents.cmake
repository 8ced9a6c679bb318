# SPDX-License-Identifier: ISC
# zip_contents.cmake -- builds quillmar-VERSION-win64.zip with cpack and checks what it holds
set(name quillmar-${VERSION}-win64)
set(work ${BUILD}/zip-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND cpack -G ZIP -B ${work} WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed OR NOT EXISTS ${work}/${name}.zip)
  message(FATAL_ERROR "cpack made no ${name}.zip")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${work}/${name}.zip WORKING_DIRECTORY ${work})
file(GLOB_RECURSE held RELATIVE ${work}/${name} LIST_DIRECTORIES true ${work}/${name}/*)
list(SORT held)
set(expected
    LICENSE.txt README.txt build examples examples/board examples/board/callers.log examples/sample.cfg
    examples/windows examples/windows/install-task.cmd examples/windows/logoff.cmd
    examples/windows/quillmar-task.xml quillmar.exe)
if(NOT held STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${held}\nnot\n  ${expected}")
endif()
foreach(text README.txt LICENSE.txt examples/sample.cfg examples/windows/install-task.cmd examples/windows/logoff.cmd
        examples/windows/quillmar-task.xml)
  # The bytes as two hexadecimal digits and a blank each; no 0a may stand without 0d before it.
  file(READ ${work}/${name}/${text} bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  set(bytes " ${bytes}")
  string(REPLACE "0d 0a " "" alone "${bytes}")
  string(FIND "${alone}" " 0a " bare)
  string(FIND "${bytes}" " 0d 0a " crlf)
  if(NOT bare EQUAL -1 OR crlf EQUAL -1)
    message(FATAL_ERROR "${text} has a line end without CR, or none at all")
  endif()
endforeach()
file(READ ${work}/${name}/quillmar.exe header HEX LIMIT 2)
if(NOT header STREQUAL "4d5a")
  message(FATAL_ERROR "quillmar.exe is no Windows program")
endif()
message("${name}.zip holds: ${held}")
