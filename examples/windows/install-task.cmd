@rem SPDX-License-Identifier: ISC
@rem install-task.cmd -- registers the task that writes the last-ten-callers bulletins every five minutes
@echo off
rem Run it as the account that owns the board's files. EDIT: the paths in the two lines below,
rem and in quillmar-task.xml for the second way.
set QUILLMAR=C:\QUILLMAR\quillmar.exe
set CONFIG=C:\BBS\LASTTEN.CFG

rem The task every five minutes, replacing one of the same name:
schtasks /Create /F /TN "QUILLMAR bulletins" /SC MINUTE /MO 5 /TR "\"%QUILLMAR%\" %CONFIG%"
if errorlevel 1 goto failed
rem The same from the XML task beside this file, which also keeps two runs from overlapping:
rem   schtasks /Create /F /TN "QUILLMAR bulletins" /XML "%~dp0quillmar-task.xml"
echo The task "QUILLMAR bulletins" is registered; schtasks /Run /TN "QUILLMAR bulletins" runs it now.
exit /b 0

:failed
echo schtasks could not register the task (error %ERRORLEVEL%).
exit /b 1
