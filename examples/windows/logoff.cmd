@rem SPDX-License-Identifier: ISC
@rem logoff.cmd -- the board's log-off event: the bulletins rewritten after each caller
@echo off
setlocal
rem Name this batch as the board software's log-off (or after-call) event. EDIT: the
rem configuration file and the log file in the line that runs quillmar. quillmar.exe is the one
rem of the unpacked zip, two folders up from this batch: name it by its whole path in that line
rem when this batch is copied elsewhere.
rem quillmar prints its status lines to standard output and its diagnostics to standard error;
rem both are kept in QUILLMAR.LOG, the latest run's only. %ERRORLEVEL% is 0 when the bulletins
rem were written, 1 after any failure (the old bulletins are then kept), and -1073741510 when the
rem run was interrupted with Ctrl-C or its window closed. "if errorlevel 1" would miss that
rem negative status: any status but 0 is reported.
for %%I in ("%~dp0..\..\quillmar.exe") do set "QUILLMAR=%%~fI"
"%QUILLMAR%" C:\BBS\LASTTEN.CFG > C:\BBS\QUILLMAR.LOG 2>&1
if %errorlevel% neq 0 echo QUILLMAR wrote no bulletins, status %errorlevel%: see C:\BBS\QUILLMAR.LOG
