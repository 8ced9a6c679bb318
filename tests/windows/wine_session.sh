#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# wine_session.sh -- starts the test prefix's wineserver and background programs before ctest's first test, and ends them after its last
# usage: wine_session.sh start|stop PREFIX
# The first program of a prefix starts its wineserver and the prefix's own background programs
# (services.exe and the like), which keep that program's standard streams open while they run.
# ctest waits for a test's streams to close, so the test that happened to come first lasted
# until the server ended, and timed out when the suite ran longer than its limit. Started here
# on /dev/null, they hold no test's streams. Never fails: the tests then start them as before.
set -u
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all
case $action in
  start)
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    ;;
  stop) wineserver -k </dev/null >/dev/null 2>&1 ;;
esac
exit 0
