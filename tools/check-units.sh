#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Checks the systemd units as an installation writes them: installs a build into a scratch
# prefix, then
#   - the service names the installed program (its prefix, set at installation);
#   - systemd-analyze verify accepts an instance of each template, the path unit given its
#     caller log by the sample drop-in, and refuses the path unit without a drop-in;
#   - systemd-analyze security rates the service's exposure at or below the limit.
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
units=$work/units
mkdir "$units"
cp "$examples/quillmar@.service" "$examples/quillmar@.path" "$units/"

grep -qx "ExecStart=$prefix/bin/quillmar %f" "$units/quillmar@.service" &&
  pass "ExecStart= names the program under the installation's prefix" ||
  fail "ExecStart= does not name $prefix/bin/quillmar: $(grep '^ExecStart=' "$units/quillmar@.service")"

# One board, configured in /srv/bbs/lastten.cfg, as the README enables it.
instance=$(systemd-escape --path /srv/bbs/lastten.cfg)
mkdir "$units/quillmar@$instance.path.d"
cp "$examples/callers-log.conf" "$units/quillmar@$instance.path.d/"
# verify looks up the manual pages that Documentation= names.
export MANPATH=$prefix/share/man:
if systemd-analyze verify "$units/quillmar@$instance.path" "$units/quillmar@$instance.service" >"$work/verify" 2>&1 &&
   [ ! -s "$work/verify" ]; then
  pass "systemd-analyze verify: quillmar@$instance.path and .service"
else
  fail "systemd-analyze verify:"
  cat "$work/verify"
fi
if systemd-analyze verify "$units/quillmar@other.path" >"$work/verify" 2>&1; then
  fail "a path unit without its caller log was accepted"
elif grep -q 'lacks path setting' "$work/verify"; then
  pass "a path unit without its caller log is refused"
else
  fail "a path unit without its caller log failed otherwise:"
  cat "$work/verify"
fi

report=$(systemd-analyze security --offline=true --threshold="$limit" "$units/quillmar@$instance.service" 2>&1) &&
  status=0 || status=$?
overall=$(grep 'Overall exposure level' <<<"$report" || true)
if [ "$status" = 0 ] && [ -n "$overall" ]; then
  pass "security: ${overall#*: } (limit $((limit / 10)).$((limit % 10)))"
else
  fail "security above $((limit / 10)).$((limit % 10)) or not rated:"
  echo "$report"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-units.sh: $failures check(s) failed"
  exit 1
fi
echo "check-units.sh: the units pass"
