#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# two_machines.sh -- runs on one board from two Wine prefixes, each with its own wineserver, as two machines sharing a directory
#   two_machines.sh WINE QUILLMAR-EXE HOLDER-EXE EXAMPLES WORK PREFIX-A PREFIX-B [ROUNDS] [RUNS]
# Each round starts RUNS runs (20 unless given), half from each prefix, all at once, each of a
# board of its own (its newest caller named after it) and all on the same bulletins. Every run
# must exit with 0, the pair must be one run's, and nothing but the pair and the lock file may
# be left. Neither wineserver sees the other's opens and share modes: only what the file
# system keeps for every process (its byte-range locks) tells them apart. PREFIX-B is made
# when it does not exist.
set -euo pipefail
wine=$1 quillmar=$2 holder=$3 examples=$4 work=$5 prefix_a=$6 prefix_b=$7 rounds=${8:-${QUILLMAR_ROUNDS:-5}}
runs=${9:-20}
export WINEDEBUG=-all
if [ ! -e "$prefix_b/system.reg" ]; then
  WINEPREFIX=$prefix_b wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix_b wineserver -w
fi
rm -rf "$work"
mkdir -p "$work/out"
cd "$work"
configs_a=() configs_b=()
for ((i = 0; i < runs; i++)); do
  mkdir -p "boards/RUNNER$i"
  cp "$examples/board/callers.log" "boards/RUNNER$i/callers.log"
  printf 'CALLER #  9999\r\n   RUNNER%d called at 17:13 on 12-22-26 using 14400 baud\r\n   Logged off after 1 minutes\r\n' \
    "$i" >>"boards/RUNNER$i/callers.log"
  printf 'out\\NEWS\r\nboards\\RUNNER%d\r\nThe board\r\ncls\r\n' "$i" >"boards/$i.cfg"
  if ((i % 2 == 0)); then configs_a+=("boards\\$i.cfg"); else configs_b+=("boards\\$i.cfg"); fi
done
failures=0
for ((round = 1; round <= rounds; round++)); do
  WINEPREFIX=$prefix_a "$wine" "$holder" runs "$quillmar" "${configs_a[@]}" >a.out 2>a.err &
  WINEPREFIX=$prefix_b "$wine" "$holder" runs "$quillmar" "${configs_b[@]}" >b.out 2>b.err &
  wait
  for side in a b; do
    if ! grep -q '^failed 0' "$side.out"; then
      echo "round $round, prefix $side: $(tr -d '\r' <"$side.out" | head -1)"
      head -5 "$side.err"
      failures=$((failures + 1))
    fi
  done
  plain=$(grep -ao 'RUNNER[0-9]*' out/NEWS.bbs | head -1)
  colour=$(grep -ao 'RUNNER[0-9]*' out/NEWS.clr | head -1)
  if [ "$plain" != "$colour" ]; then
    echo "round $round: a mixed pair, $colour and $plain"
    failures=$((failures + 1))
  fi
  left=$(cd out && ls -A | tr '\n' ' ')
  if [ "$left" != ".quillmar.lock NEWS.bbs NEWS.clr " ]; then
    echo "round $round: left in the directory: $left"
    failures=$((failures + 1))
  fi
  # Every other round starts on a fresh board.
  if ((round % 2 == 1)); then rm -f out/NEWS.clr out/NEWS.bbs; fi
done
echo "$rounds rounds of $runs runs from two prefixes: $failures failures"
[ "$failures" -eq 0 ]
