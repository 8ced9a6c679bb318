@rem SPDX-License-Identifier: ISC
@rem install-task.cmd -- registers the task that writes the last-ten-callers bulletins every five minutes
@echo off
setlocal
rem Run it in a console as the account that owns the board's files. EDIT: the configuration
rem file below (its items should be absolute paths: a task without a working directory starts
rem in C:\Windows\System32). quillmar.exe is the one of the unpacked zip, two folders up.
for %%I in ("%~dp0..\..\quillmar.exe") do set "QUILLMAR=%%~fI"
set "CONFIG=C:\BBS\LASTTEN.CFG"

rem The task every five minutes, replacing one of the same name. /RU with /RP * asks once for
rem the account's password, which Task Scheduler keeps: the task then runs whether or not the
rem account is logged on, in no window (not in the desktop's session), and with the account's
rem own access to the network, so that a board on a share (\\server\bbs) works. Without /RU it
rem would run only while the account is logged on, opening a console window at each run.
rem To run it as SYSTEM instead, which needs no password but reaches no share as the account
rem does, and whose bulletins then belong to SYSTEM, put /RU SYSTEM in place of the two.
schtasks /Create /F /TN "QUILLMAR bulletins" /SC MINUTE /MO 5 /TR "\"%QUILLMAR%\" \"%CONFIG%\"" /RU "%USERDOMAIN%\%USERNAME%" /RP *
if %errorlevel% neq 0 goto failed
rem The same from the XML task beside this file, which also keeps two runs from overlapping,
rem starts the run in the board's directory and stops one that lasts past five minutes (edit
rem its paths first):
rem   schtasks /Create /F /TN "QUILLMAR bulletins" /XML "%~dp0quillmar-task.xml" /RU "%USERDOMAIN%\%USERNAME%" /RP *
echo The task "QUILLMAR bulletins" is registered; schtasks /Run /TN "QUILLMAR bulletins" runs it now.
exit /b 0

:failed
echo schtasks could not register the task (error %errorlevel%).
exit /b 1
