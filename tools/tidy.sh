#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# tidy.sh -- clang-tidy over every source of both platform twins
# Runs clang-tidy with the checks of .clang-tidy over every C++ source in src/ (and, through
# the header filter, the headers they include), treating every warning as an error. The POSIX
# twin and the portable code are checked with the compile commands of a native build directory
# of their own; the Windows twin, where Debian's mingw-w64 compiler is installed, with those of
# a Windows build directory, clang being given the mingw target and the C++ headers of that
# compiler (clang brings its own compiler headers, and finds mingw's system headers itself).
#
#   tools/tidy.sh [BUILD-DIR]      (default: build-tidy beside src/; build-tidy-windows for Windows)
#
# Environment: CLANG_TIDY names the clang-tidy binary (default: clang-tidy); JOBS the number
# of files checked at once (default: the number of processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tidy}
tidy=${CLANG_TIDY:-clang-tidy}
jobs=${JOBS:-$(nproc)}
mingw=x86_64-w64-mingw32-g++-posix

command -v "$tidy" >/dev/null 2>&1 || { echo "tidy.sh: $tidy not found (apt-get install clang-tidy)" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
build=$(cd "$build" && pwd)

cd "$root"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
find src -path src/platform/windows -prune -o -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>&1 || status=$?

if command -v "$mingw" >/dev/null 2>&1; then
  windows="$build-windows"
  cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
  # The C++ library headers of the mingw compiler, from its own search list.
  headers=()
  while read -r directory; do
    case $directory in */include/c++*) headers+=("--extra-arg=-isystem$directory") ;; esac
  done < <(echo | "$mingw" -E -x c++ - -v 2>&1 | sed -n '/#include <...> search starts here/,/End of search list/p')
  find src/platform/windows -name '*.cpp' -print0 | sort -z |
    xargs -0 -P "$jobs" -n 1 "$tidy" -p "$windows" --quiet --warnings-as-errors='*' \
      --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ "${headers[@]}" >>"$log" 2>&1 || status=$?
else
  echo "tidy.sh: $mingw not found (apt-get install g++-mingw-w64-x86-64-posix): the Windows twin is not checked" >&2
fi

# clang-tidy counts the warnings it suppressed in system headers; those lines say nothing.
grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "tidy.sh: clang-tidy reported findings (see above)" >&2
  exit 1
fi
echo "tidy.sh: no findings"
