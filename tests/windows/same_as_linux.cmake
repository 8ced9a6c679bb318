# SPDX-License-Identifier: ISC
# same_as_linux.cmake -- runs the sample board with the Windows and the Linux quillmar and compares every byte
# Each runs in a copy of the examples of its own, with build/ beside them as the sample
# configuration names it; their bulletins, standard output and standard error must be the same.
if(NOT LINUX_QUILLMAR OR NOT EXISTS "${LINUX_QUILLMAR}")
  message("no Linux build named (-DQUILLMAR_LINUX_QUILLMAR=PATH): nothing to compare with")
  return()
endif()
foreach(side windows linux)
  file(REMOVE_RECURSE ${WORK}/${side})
  file(MAKE_DIRECTORY ${WORK}/${side}/examples ${WORK}/${side}/build)
  file(COPY ${EXAMPLES}/sample.cfg ${EXAMPLES}/board DESTINATION ${WORK}/${side}/examples)
endforeach()
execute_process(COMMAND ${EMULATOR} ${WINDOWS_QUILLMAR} examples/sample.cfg WORKING_DIRECTORY ${WORK}/windows
                OUTPUT_FILE ${WORK}/windows/stdout ERROR_FILE ${WORK}/windows/stderr RESULT_VARIABLE windows_status)
execute_process(COMMAND ${LINUX_QUILLMAR} examples/sample.cfg WORKING_DIRECTORY ${WORK}/linux
                OUTPUT_FILE ${WORK}/linux/stdout ERROR_FILE ${WORK}/linux/stderr RESULT_VARIABLE linux_status)
if(NOT windows_status EQUAL 0 OR NOT linux_status EQUAL 0)
  message(FATAL_ERROR "exit status: Windows ${windows_status}, Linux ${linux_status}")
endif()
foreach(file stdout stderr build/LASTTEN.clr build/LASTTEN.bbs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/${file} ${WORK}/linux/${file}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${file} differs between the Windows and the Linux build (see ${WORK})")
  endif()
endforeach()
file(READ ${WORK}/windows/stdout console)
message("the same bytes from both builds; the console stream:\n${console}")
