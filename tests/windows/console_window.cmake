# SPDX-License-Identifier: ISC
# console_window.cmake -- runs console_check in a Wine console window on a virtual display
if(NOT XVFB_RUN OR NOT WINECONSOLE OR NOT WINESERVER)
  message("xvfb-run or wineconsole not installed: skipped (apt-get install xvfb xauth wine)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/examples ${WORK}/build)
file(COPY ${EXAMPLES}/sample.cfg ${EXAMPLES}/board DESTINATION ${WORK}/examples)
# The programs are named in the form the Windows side reads: Wine's drive Z: is the root.
foreach(path WORK CHECK QUILLMAR)
  string(REPLACE "/" "\\" ${path}_windows "Z:${${path}}")
endforeach()
# Wine's desktop takes the display of the first program of a session, so the console window
# needs a session of its own: this test runs alone, ends the session that ctest started for the
# other tests (see wine_session.sh), and starts it again once its own has ended.
execute_process(COMMAND bash ${SESSION} stop ${WINEPREFIX})
execute_process(COMMAND /usr/bin/env WINEPREFIX=${WINEPREFIX} ${WINESERVER} -w)
execute_process(COMMAND /usr/bin/env WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all ${XVFB_RUN} -a ${WINECONSOLE}
                        ${CHECK_windows} ${WORK_windows}\\report.txt ${QUILLMAR_windows} ${WORK_windows}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 100)
execute_process(COMMAND /usr/bin/env WINEPREFIX=${WINEPREFIX} ${WINESERVER} -w)
execute_process(COMMAND bash ${SESSION} start ${WINEPREFIX})
if(EXISTS ${WORK}/report.txt)
  file(READ ${WORK}/report.txt report)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the console window differs (status ${status}):\n${report}")
endif()
message("${report}")
