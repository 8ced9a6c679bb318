# SPDX-License-Identifier: ISC
# WineSetup.cmake -- the Wine prefix the Windows build's tests run in, made once at configure time
# A new prefix takes seconds to make; made here once, every test program then starts in a
# fraction of a second. A prefix that exists is kept.
if(NOT EXISTS ${QUILLMAR_WINEPREFIX}/system.reg)
  message(STATUS "Making the Wine prefix ${QUILLMAR_WINEPREFIX}")
  find_program(QUILLMAR_WINEBOOT wineboot REQUIRED)
  find_program(QUILLMAR_WINESERVER wineserver REQUIRED)
  execute_process(COMMAND /usr/bin/env WINEPREFIX=${QUILLMAR_WINEPREFIX} WINEDEBUG=-all ${QUILLMAR_WINEBOOT} -i
                  OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND /usr/bin/env WINEPREFIX=${QUILLMAR_WINEPREFIX} ${QUILLMAR_WINESERVER} -w)
endif()

# ctest starts the prefix's wineserver and background programs before the first test and ends
# them after the last (see tests/windows/wine_session.sh for why).
set(quillmar_wine_session "bash ${PROJECT_SOURCE_DIR}/tests/windows/wine_session.sh")
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
     "set(CTEST_CUSTOM_PRE_TEST \"${quillmar_wine_session} start ${QUILLMAR_WINEPREFIX}\")\n"
     "set(CTEST_CUSTOM_POST_TEST \"${quillmar_wine_session} stop ${QUILLMAR_WINEPREFIX}\")\n")
