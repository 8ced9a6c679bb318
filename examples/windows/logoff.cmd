@rem SPDX-License-Identifier: ISC
@rem logoff.cmd -- the board's log-off event: the bulletins rewritten after each caller
@echo off
rem Name this batch as the board software's log-off (or after-call) event. EDIT: the paths.
rem quillmar prints its status lines to standard output and its diagnostics to standard error;
rem both are kept in QUILLMAR.LOG, the latest run's only. %ERRORLEVEL% is 0 when the bulletins
rem were written, 1 after any failure (the old bulletins are then kept), and -1073741510 when the
rem run was interrupted with Ctrl-C or its window closed.
"C:\QUILLMAR\quillmar.exe" C:\BBS\LASTTEN.CFG > C:\BBS\QUILLMAR.LOG 2>&1
if errorlevel 1 echo QUILLMAR failed: see C:\BBS\QUILLMAR.LOG
