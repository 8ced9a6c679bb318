#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# tidy.sh -- clang-tidy over every source of the platform being built
# Runs clang-tidy with the checks of .clang-tidy over every C++ source in src/ (and, through
# the header filter, the headers they include), treating every warning as an error. The
# compile commands come from a build directory of its own, configured here without tests.
#
#   tools/tidy.sh [BUILD-DIR]      (default: build-tidy beside src/)
#
# Environment: CLANG_TIDY names the clang-tidy binary (default: clang-tidy); JOBS the number
# of files checked at once (default: the number of processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tidy}
tidy=${CLANG_TIDY:-clang-tidy}
jobs=${JOBS:-$(nproc)}

command -v "$tidy" >/dev/null 2>&1 || { echo "tidy.sh: $tidy not found (apt-get install clang-tidy)" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
build=$(cd "$build" && pwd)

cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The Windows twin is compiled only by the Windows build, which has compile commands of its own.
find src -path src/platform/windows -prune -o -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed in system headers; those lines say nothing.
grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy.sh: clang-tidy reported findings (see above)" >&2
  exit 1
fi
echo "tidy.sh: no findings"
