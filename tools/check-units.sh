#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# check-units.sh -- the systemd units verified and rated
# Checks the systemd units as an installation writes them: installs a build into a scratch
# prefix, then
#   - the templates lie in lib/systemd/system, where systemd finds them, and the service names
#     the installed program (its prefix, set at installation);
#   - for two boards, one in /srv/bbs and one in /home/bbs, each given the two drop-ins of the
#     examples (board.conf for its service, callers-log.conf for its path unit) edited as the
#     README tells: systemd-analyze verify accepts both instances of both templates, and
#     systemd-analyze security rates each service's exposure at or below the limit;
#   - the path unit without a drop-in is refused.
# systemd-analyze reads the unit files and their drop-ins offline; nothing is started.
#
#   tools/check-units.sh [BUILD-DIR]      (default: build beside src/, already built)
#
# Environment: QUILLMAR_EXPOSURE_LIMIT, the highest exposure accepted, in tenths (default 20,
# which systemd-analyze shows as 2.0, "OK").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
limit=${QUILLMAR_EXPOSURE_LIMIT:-20}

command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "check-units.sh: systemd-analyze not found (apt-get install systemd)" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || { echo "check-units.sh: no build in $build" >&2; exit 2; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
examples=$prefix/share/doc/quillmar/examples/systemd
installed=$prefix/lib/systemd/system
units=$work/units
mkdir "$units"
if [ -f "$installed/quillmar@.service" ] && [ -f "$installed/quillmar@.path" ]; then
  pass "the templates are installed in lib/systemd/system"
else
  fail "quillmar@.service or quillmar@.path is missing from $installed"
fi
cp "$installed/quillmar@.service" "$installed/quillmar@.path" "$units/"

grep -qx "ExecStart=$prefix/bin/quillmar %f" "$units/quillmar@.service" &&
  pass "ExecStart= names the program under the installation's prefix" ||
  fail "ExecStart= does not name $prefix/bin/quillmar: $(grep '^ExecStart=' "$units/quillmar@.service")"

# verify looks up the manual pages that Documentation= names.
export MANPATH=$prefix/share/man:

# check_board CONFIG-FILE BOARD-DIRECTORY [ProtectHome]: one board's instance, given the two
# example drop-ins with the board's directory in place of /srv/bbs (and ProtectHome=read-only
# uncommented for a board under /home), as systemctl edit would place them.
check_board() {
  local config=$1 board=$2 home=${3:-} instance
  instance=$(systemd-escape --path "$config")
  mkdir "$units/quillmar@$instance.service.d" "$units/quillmar@$instance.path.d"
  sed "s|/srv/bbs|$board|g" "$examples/callers-log.conf" >"$units/quillmar@$instance.path.d/override.conf"
  sed "s|/srv/bbs|$board|g" "$examples/board.conf" >"$units/quillmar@$instance.service.d/override.conf"
  [ -n "$home" ] && sed -i 's|^#ProtectHome=read-only$|ProtectHome=read-only|' "$units/quillmar@$instance.service.d/override.conf"
  if systemd-analyze verify "$units/quillmar@$instance.path" "$units/quillmar@$instance.service" >"$work/verify" 2>&1 &&
     [ ! -s "$work/verify" ]; then
    pass "systemd-analyze verify: quillmar@$instance.path and .service"
  else
    fail "systemd-analyze verify, board in $board:"
    cat "$work/verify"
  fi
  report=$(systemd-analyze security --offline=true --threshold="$limit" "$units/quillmar@$instance.service" 2>&1) &&
    status=0 || status=$?
  overall=$(grep 'Overall exposure level' <<<"$report" || true)
  if [ "$status" = 0 ] && [ -n "$overall" ]; then
    pass "security, board in $board: ${overall#*: } (limit $((limit / 10)).$((limit % 10)))"
  else
    fail "security, board in $board: above $((limit / 10)).$((limit % 10)) or not rated:"
    echo "$report"
  fi
}
check_board /srv/bbs/lastten.cfg /srv/bbs
check_board /home/bbs/lastten.cfg /home/bbs home

if systemd-analyze verify "$units/quillmar@other.path" >"$work/verify" 2>&1; then
  fail "a path unit without its caller log was accepted"
elif grep -q 'lacks path setting' "$work/verify"; then
  pass "a path unit without its caller log is refused"
else
  fail "a path unit without its caller log failed otherwise:"
  cat "$work/verify"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-units.sh: $failures check(s) failed"
  exit 1
fi
echo "check-units.sh: the units pass"
