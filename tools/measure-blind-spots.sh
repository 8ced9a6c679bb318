#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# measure-blind-spots.sh -- how often the scan passes over a caller entry of a real log
# Measures how often the scan misses a caller entry of the sample board's layout, with the real
# program on real files. A log of 15000 bytes or more ("long") is the sample log after 15000
# blank bytes; a shorter one is the sample log alone.
#   - a lone entry: the long log, then one entry, then N bytes of other text that holds no
#     marker (such as lines the board writes between calls), for every N from 0 to 599: ten
#     times the 60-byte step of the scan's windows;
#   - entries in a row: the log as the board writes it, cut after each entry's caller line
#     and after its logoff line, long and short, and whether its newest caller is listed.
# Prints the offsets at which the lone entry was missed and each share.
#
#   tools/measure-blind-spots.sh [QUILLMAR-EXECUTABLE]      (default: build/quillmar)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quillmar=$(realpath "${1:-$root/build/quillmar}")
[ -x "$quillmar" ] || { echo "no executable at $quillmar (build it first)" >&2; exit 2; }
sample=$root/examples/board/callers.log

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/board"
printf 'LASTTEN\r\nboard\r\nMeasurement Board\r\nnone\r\n' > "$work/board.cfg"

# Whether a run on the log in $work/board/callers.log lists the caller named $1.
lists_caller() {
  (cd "$work" && "$quillmar" board.cfg > /dev/null) || { echo "quillmar failed" >&2; exit 1; }
  grep -qF " $1 called " "$work/LASTTEN.bbs"
}

entry=$'CALLER #  9999\r\n  LONE CALLER called at 07:14 on 12-18-26 using 14400 baud\r\n   Logged off after 21 minutes\r\n'
head -c 600 /dev/zero | tr '\0' '.' > "$work/other-text"
head -c 15000 /dev/zero | tr '\0' ' ' > "$work/long"
cat "$sample" >> "$work/long"
missed=()
for offset in $(seq 0 599); do
  { cat "$work/long"; printf '%s' "$entry"; head -c "$offset" "$work/other-text"; } > "$work/board/callers.log"
  lists_caller "LONE CALLER" || missed+=("$offset")
done
echo "lone entry: missed with ${#missed[@]} of 600 lengths of text after it: ${missed[*]}"
awk -v n="${#missed[@]}" 'BEGIN { printf "lone entry: missed %.1f %% of the time (1 in %.0f)\n", n / 6, 600 / n }'

# Entries in a row: cut the log after each caller line and after each logoff line.
cuts=$(awk 'BEGIN { RS = "\r\n" }
  { offset += length($0) + 2 }
  / called at / { sub(/^ +/, ""); sub(/ called at .*/, ""); name = $0; print offset "\t" name }
  /Logged off/ { print offset "\t" name }' "$sample")
for log in long short; do
  padding=0
  [ $log = long ] && padding=15000
  runs=0
  misses=0
  while IFS=$'\t' read -r length name; do
    { head -c "$padding" "$work/long"; head -c "$length" "$sample"; } > "$work/board/callers.log"
    runs=$((runs + 1))
    lists_caller "$name" || misses=$((misses + 1))
  done <<< "$cuts"
  echo "entries in a row, $log log: the newest caller missed in $misses of $runs cuts"
done
