#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# check-manual.sh -- the manual page checked with mandoc and groff
# Checks the manual page doc/quillmar.1 as a reader meets it:
#   - mandoc -Tlint reports nothing at the warning level, and groff with every warning on
#     reports nothing;
#   - no line of the page is wider than 78 columns in man's output at 80 columns (groff
#     through man-db with MANWIDTH=80) nor in mandoc's;
#   - .Os names the project's version, and groff's header reads "General Commands Manual".
#
#   tools/check-manual.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
page=$root/doc/quillmar.1
for tool in mandoc groff man col; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "check-manual.sh: $tool not found (apt-get install mandoc groff-base man-db bsdextrautils)" >&2; exit 2; }
done

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

lint=$(mandoc -Tlint -Wwarning "$page" 2>&1 || true)
[ -z "$lint" ] && pass "mandoc -Tlint -Wwarning" || { fail "mandoc -Tlint:"; echo "$lint"; }
warnings=$(groff -mdoc -Tutf8 -ww -z "$page" 2>&1 || true)
[ -z "$warnings" ] && pass "groff -ww" || { fail "groff warnings:"; echo "$warnings"; }

# Widest lines, in the C locale so that one character is one byte.
check_width() {  # check_width NAME < RENDERED-PAGE
  local wide
  wide=$(col -bx | awk 'length($0) > 78 { print length($0) ": " $0 }')
  [ -z "$wide" ] && pass "$1: no line wider than 78 columns" || { fail "$1: lines wider than 78 columns:"; echo "$wide"; }
}
LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | check_width "man at 80 columns"
LC_ALL=C mandoc -Tascii "$page" | check_width "mandoc"

version=$(sed -n 's/^project(quillmar VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")
grep -qx "\.Os QUILLMAR $version" "$page" && pass ".Os QUILLMAR $version" || fail ".Os does not name version $version"
header=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx | sed -n 1p)
[[ $header == *" General Commands Manual "* && $header != *BSD* ]] && pass "header: $header" ||
  fail "header: $header"

if [ "$failures" -gt 0 ]; then
  echo "check-manual.sh: $failures check(s) failed"
  exit 1
fi
echo "check-manual.sh: the manual page passes"
