# SPDX-License-Identifier: ISC
# imports.cmake -- quillmar.exe brings no user32 or gdi32 into its process, which would keep logoff and shutdown from its handler
#   cmake -DOBJDUMP=... -DQUILLMAR=quillmar.exe -DWINE=wine -DWINEPREFIX=... -P imports.cmake
# Its import table names kernel32, advapi32 (access lists) and the C library alone, and a run
# under Wine with WINEDEBUG=+loaddll loads neither user32 nor gdi32 (nor shell32, which loads
# both).
execute_process(COMMAND ${OBJDUMP} -p ${QUILLMAR} OUTPUT_VARIABLE table COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imported "${table}")
string(REPLACE "DLL Name: " "" imported "${imported}")
string(TOLOWER "${imported}" imported)
list(SORT imported)
if(NOT imported STREQUAL "advapi32.dll;kernel32.dll;msvcrt.dll")
  message(FATAL_ERROR "quillmar.exe imports ${imported}, not advapi32.dll, kernel32.dll and msvcrt.dll alone")
endif()
execute_process(COMMAND /usr/bin/env WINEPREFIX=${WINEPREFIX} WINEDEBUG=+loaddll ${WINE} ${QUILLMAR} nowhere.cfg
                ERROR_VARIABLE loaded OUTPUT_QUIET)
# Wine's own programs (wineboot, services) may start meanwhile: only the lines of the process
# that loaded quillmar.exe count.
string(TOLOWER "${loaded}" loaded)
if(NOT loaded MATCHES "([0-9a-f]+):trace:loaddll:[^\n]*quillmar\\.exe")
  message(FATAL_ERROR "WINEDEBUG=+loaddll did not show quillmar.exe loaded:\n${loaded}")
endif()
set(process ${CMAKE_MATCH_1})
string(REGEX MATCHALL "${process}:trace:loaddll:[^\n]*" own "${loaded}")
if(NOT own MATCHES "kernel32\\.dll")
  message(FATAL_ERROR "WINEDEBUG=+loaddll showed no kernel32.dll in quillmar.exe's process:\n${own}")
endif()
foreach(library user32 gdi32 shell32)
  if(own MATCHES "${library}\\.dll")
    message(FATAL_ERROR "a run loads ${library}.dll:\n${own}")
  endif()
endforeach()
