#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# drive_root.sh -- bulletins in the root of a drive: Q: mapped to a fresh directory in the Wine prefix's dosdevices
#   drive_root.sh WINE QUILLMAR-EXE EXAMPLES WORK PREFIX
# Writes Q:\NEWS and Q:\ followed by a base of 240 letters, twice each (a fresh pair, then over
# it); every run must exit with 0 and leave the pair and the lock file alone in the root.
set -euo pipefail
wine=$1 quillmar=$2 examples=$3 work=$4 prefix=$5
export WINEDEBUG=-all WINEPREFIX=$prefix
rm -rf "$work"
mkdir -p "$work/root" "$work/board"
cp "$examples/board/callers.log" "$work/board/"
drive=$prefix/dosdevices/q:
[ ! -e "$drive" ] || [ -L "$drive" ] || { echo "$drive is taken"; exit 1; }
ln -sfn "$work/root" "$drive"
trap 'rm -f "$drive"' EXIT
board=$(WINEPREFIX=$prefix "$wine" winepath -w "$work/board" 2>/dev/null | tr -d '\r')
long=$(printf 'n%.0s' {1..240})
failures=0
for base in NEWS "$long"; do
  printf 'Q:\\%s\r\n%s\r\nThe board\r\ncls\r\n' "$base" "$board" >"$work/board.cfg"
  for pass in fresh over; do
    if ! (cd "$work" && "$wine" "$quillmar" board.cfg >"$work/out" 2>"$work/err"); then
      echo "Q:\\${base:0:8}... ($pass): status $?: $(cat "$work/err")"
      failures=$((failures + 1))
    fi
  done
  left=$(cd "$work/root" && ls -A | tr '\n' ' ')
  if [ "$left" != ".quillmar.lock $base.bbs $base.clr " ]; then
    echo "Q:\\${base:0:8}...: the root holds: ${left:0:120}"
    failures=$((failures + 1))
  fi
  rm -f "$work/root/$base.clr" "$work/root/$base.bbs"
done
echo "bulletins in a drive root: $failures failures"
[ "$failures" -eq 0 ]
