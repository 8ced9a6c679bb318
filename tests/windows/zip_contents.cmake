# SPDX-License-Identifier: ISC
# zip_contents.cmake -- builds quillmar-VERSION-win64.zip with cpack and checks what it holds
# Arguments: BUILD (the build directory), SOURCE (the source directory), VERSION and
# DESCRIPTION (the project's), MANIFEST (the manifest that the resource compiler embedded in
# quillmar.exe) and XMLLINT (empty when it is not installed: the XML files are then not
# checked, and the test says it skipped).
set(name quillmar-${VERSION}-win64)
set(work ${BUILD}/zip-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND cpack -G ZIP -B ${work} WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed OR NOT EXISTS ${work}/${name}.zip)
  message(FATAL_ERROR "cpack made no ${name}.zip")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${work}/${name}.zip WORKING_DIRECTORY ${work})
set(unpacked ${work}/${name})
file(GLOB_RECURSE held RELATIVE ${unpacked} LIST_DIRECTORIES true ${unpacked}/*)
list(SORT held)
set(expected
    LICENSE.txt README-full.txt README.txt build examples examples/board examples/board/callers.log examples/sample.cfg
    examples/windows examples/windows/install-task.cmd examples/windows/logoff.cmd
    examples/windows/quillmar-task.xml quillmar.exe)
if(NOT held STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${held}\nnot\n  ${expected}")
endif()
foreach(text README.txt README-full.txt LICENSE.txt examples/sample.cfg examples/windows/install-task.cmd examples/windows/logoff.cmd
        examples/windows/quillmar-task.xml)
  # The bytes as two hexadecimal digits and a blank each; no 0a may stand without 0d before it.
  file(READ ${unpacked}/${text} bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  set(bytes " ${bytes}")
  string(REPLACE "0d 0a " "" alone "${bytes}")
  string(FIND "${alone}" " 0a " bare)
  string(FIND "${bytes}" " 0d 0a " crlf)
  if(NOT bare EQUAL -1 OR crlf EQUAL -1)
    message(FATAL_ERROR "${text} has a line end without CR, or none at all")
  endif()
endforeach()
file(READ ${unpacked}/quillmar.exe header HEX LIMIT 2)
if(NOT header STREQUAL "4d5a")
  message(FATAL_ERROR "quillmar.exe is no Windows program")
endif()

# The version resource's strings (UTF-16, each name followed by its value) and the manifest's
# identity name the project, its version and LICENSE's copyright line.
file(STRINGS ${SOURCE}/LICENSE copyright LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" holder "${copyright}")
file(STRINGS ${unpacked}/quillmar.exe resource_strings ENCODING UTF-16LE REGEX "^[A-Za-z0-9 .,()_-]+$")
set(expected_resource
    CompanyName "${holder}" FileDescription "${DESCRIPTION}" FileVersion ${VERSION} InternalName quillmar
    LegalCopyright "${copyright}, ISC licence" OriginalFilename quillmar.exe ProductName QUILLMAR
    ProductVersion ${VERSION})
set(resource "")
while(expected_resource)
  list(POP_FRONT expected_resource key value)
  list(FIND resource_strings ${key} at)
  math(EXPR at "${at} + 1")
  list(GET resource_strings ${at} found)
  if(NOT found STREQUAL value)
    string(APPEND resource "  ${key} is '${found}', not '${value}'\n")
  endif()
endwhile()
if(resource)
  message(FATAL_ERROR "the version resource:\n${resource}")
endif()
file(STRINGS ${unpacked}/quillmar.exe identity REGEX "<assemblyIdentity ")
set(expected_identity "  <assemblyIdentity type=\"win32\" name=\"quillmar\" version=\"${VERSION}.0\" processorArchitecture=\"amd64\"/>")
if(NOT identity STREQUAL expected_identity)
  message(FATAL_ERROR "the embedded manifest names\n  ${identity}\nnot\n  ${expected_identity}")
endif()

# No file names the directories it was built from.
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" build_pattern "${BUILD}")
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" source_pattern "${SOURCE}")
foreach(file IN LISTS held)
  if(NOT IS_DIRECTORY ${unpacked}/${file})
    file(STRINGS ${unpacked}/${file} named REGEX "${build_pattern}|${source_pattern}|_CPack_Packages")
    if(named)
      message(FATAL_ERROR "${file} names a build or source directory: ${named}")
    endif()
  endif()
endforeach()
message("${name}.zip holds: ${held}")

# Every XML file it ships, and the manifest embedded in quillmar.exe, is well-formed: Task
# Scheduler refuses to import a task file that is not.
file(GLOB_RECURSE xml_files ${unpacked}/*.xml)
if(NOT XMLLINT)
  message("xmllint not installed: the XML files were not checked, skipped (apt-get install libxml2-utils)")
  return()
endif()
foreach(xml IN LISTS xml_files MANIFEST)
  execute_process(COMMAND ${XMLLINT} --noout ${xml} RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "${xml} is not well-formed XML:\n${why}")
  endif()
endforeach()
message("well-formed XML: ${xml_files};${MANIFEST}")
