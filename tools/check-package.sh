#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# check-package.sh -- the Debian package and the source tarball checked
# Builds the Debian package and the source tarball in a build directory of their own and checks
# them as a packager would:
#   - lintian, at its default settings, reports no error and no warning;
#   - its version has the Debian revision of the changelog, whose distribution is the one it is
#     built for, and its Maintainer is the project's, as the changelog signs it;
#   - two builds of the same commit in two directories, one with umask 022 and one with umask
#     002, give byte-identical packages and source tarballs;
#   - no file in the package or the tarball names a build directory (CPack's staging directory
#     among them) or the source directory;
#   - the package depends on the libraries that dpkg-shlibdeps found, and its program is a PIE
#     linked with BIND_NOW and RELRO, with the stack protector and FORTIFY;
#   - the copyright file, changelog.Debian.gz and the gzipped manual page and README are in place and
#     hold the sources' text, the unit templates lie in /usr/lib/systemd/system, and the
#     service and the crontab line name /usr/bin/quillmar;
#   - the packaged program runs on the sample board;
#   - the source tarball unpacks to quillmar-VERSION/ holding exactly the source files (those
#     git knows, in a git work tree) and no build or install tree, and builds and runs there.
#
#   tools/check-package.sh [BUILD-DIR]      (default: build-deb beside src/)
#   tools/check-package.sh BUILD-DIR TOOLCHAIN-FILE
#
# With a toolchain file (cmake/toolchain-*.cmake) the package is built for that target: the
# same checks, the packaged program run under qemu-user, and the source tarball left to the
# native run (it is the same for every architecture). dpkg-shlibdeps then needs the target's
# libraries installed through multiarch, as for any Debian cross build:
#   dpkg --add-architecture ARCH && apt-get update &&
#   apt-get install libc6:ARCH libstdc++6:ARCH libgcc-s1:ARCH
#
# Environment: JOBS, the number of compilations at once (default: the number of processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
toolchain=${2:-}
jobs=${JOBS:-$(nproc)}

for tool in cmake cpack lintian dpkg-deb dpkg-shlibdeps file readelf gzip tar; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "check-package.sh: $tool not found (apt-get install cmake lintian dpkg-dev file binutils)" >&2; exit 2; }
done

# --- the target: this machine's, or the one a toolchain file names ---------------------------
configure_target=()
emulator=()
if [ -n "$toolchain" ]; then
  toolchain=$(cd "$(dirname "$toolchain")" && pwd)/$(basename "$toolchain")
  configure_target=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
# --- end of the target ------------------------------------------------------------------------

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first build with the usual umask, the second with a group-writable one.
umask 022
echo "== building the package in $build"
cmake -S "$root" -B "$build" -DQUILLMAR_DEBIAN=ON -DBUILD_TESTING=OFF "${configure_target[@]}" >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j"$jobs" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debian_version=$(sed -n '1s/^quillmar (\([^)]*\)).*/\1/p' "$root/cmake/debian/changelog")
architecture=$(sed -n 's/^QUILLMAR_DEBIAN_ARCHITECTURE:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$toolchain" ]; then
  # The packaged program runs under the target's qemu-user, which finds the loader and the
  # libraries where multiarch installed them.
  emulator=("qemu-$(dpkg-architecture -a "$architecture" -qDEB_HOST_GNU_CPU 2>/dev/null)")
  command -v "${emulator[0]}" >/dev/null 2>&1 || { echo "check-package.sh: ${emulator[0]} not found (apt-get install qemu-user)" >&2; exit 2; }
  for library in libc6 libstdc++6 libgcc-s1; do
    dpkg -s "$library:$architecture" >/dev/null 2>&1 ||
      { echo "check-package.sh: dpkg-shlibdeps needs $library:$architecture (see the comment at the top)" >&2; exit 2; }
  done
fi
rm -f "$build"/quillmar_*.deb "$build"/quillmar-*.tar.gz
(cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
if [ -z "$toolchain" ]; then
  (cd "$build" && cpack --config CPackSourceConfig.cmake >>"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
fi
deb=$build/quillmar_"$debian_version"_"$architecture".deb
tarball=$build/quillmar-$version.tar.gz
echo "package: $deb"

# --- the Debian package -----------------------------------------------------------------------
# lintian refuses to run some checks as root only with a note on standard error; its findings
# go to standard output.
if lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err"; then
  pass "lintian: no error, no warning"
  cat "$work/lintian.out"
else
  fail "lintian:"
  cat "$work/lintian.out" "$work/lintian.err"
fi

# The package's own fields against the changelog: version with its revision, distribution,
# and the maintainer who signs the newest entry.
[ "$(dpkg-deb -f "$deb" Version)" = "$debian_version" ] && [[ $debian_version == "$version"-* ]] &&
  pass "Version: $debian_version" || fail "Version '$(dpkg-deb -f "$deb" Version)' is not the changelog's $debian_version"
distribution=$(sed -n '1s/^quillmar ([^)]*) \([^;]*\);.*/\1/p' "$root/cmake/debian/changelog")
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$distribution" ] && { [ -z "$codename" ] || [ "$distribution" = "$codename" ]; } &&
  pass "changelog distribution: $distribution" ||
  fail "the changelog names distribution '$distribution', this machine is '$codename'"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
if grep -qF -- " -- $maintainer  " "$root/cmake/debian/changelog" && [[ $maintainer != *glenmorrow* ]]; then
  pass "Maintainer: $maintainer"
else
  fail "Maintainer '$maintainer' is the sample board's, or not the changelog's"
fi

# A second build of the same tree in another directory with umask 002, at the same
# SOURCE_DATE_EPOCH (the last commit's, which cpack reads itself): the same bytes.
second=$work/second-build
(
  umask 002
  cmake -S "$root" -B "$second" -DQUILLMAR_DEBIAN=ON -DBUILD_TESTING=OFF "${configure_target[@]}" >/dev/null
  cmake --build "$second" -j"$jobs" >/dev/null
  cd "$second" && cpack -G DEB && if [ -z "$toolchain" ]; then cpack --config CPackSourceConfig.cmake; fi
) >"$work/cpack-second.log" 2>&1 || { cat "$work/cpack-second.log"; exit 1; }
if cmp "$deb" "$second/$(basename "$deb")"; then
  pass "a second build in another directory with umask 002 gives the same package"
else
  fail "two builds of the same tree, with umask 022 and 002, differ (diffoscope shows where)"
fi
if [ -z "$toolchain" ]; then
  cmp "$tarball" "$second/$(basename "$tarball")" && pass "and the same source tarball" ||
    fail "the source tarballs of the two builds differ (diffoscope shows where)"
fi

depends=$(dpkg-deb -f "$deb" Depends)
if [[ $depends == *libc6* && $depends == *libstdc++6* ]]; then
  pass "Depends: $depends"
else
  fail "Depends lacks libc6 or libstdc++6: '$depends'"
fi
[ -z "$(dpkg-deb -f "$deb" Homepage)" ] && pass "no Homepage field" || fail "a Homepage field names an address that does not exist"

unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
# files_naming_build_directories DIRECTORY: the files below it that name the directories the
# packages were built in (CPack's staging directory among them) or from. The gzipped files hold
# the sources' text, compared below.
files_naming_build_directories() {
  { grep -rlF -e "$build" -e "$second" -e "$root" "$1" || true; } | sed "s|^$1/||"
}
named=$(files_naming_build_directories "$unpacked")
[ -z "$named" ] && pass "no packaged file names a build or source directory" ||
  fail "packaged files name a build or source directory: $named"
program=$unpacked/usr/bin/quillmar
elf_type=$(readelf -hW "$program" | awk '/Type:/ { print $2 }')
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
symbols=$(readelf --dyn-syms -W "$program")
[ "$elf_type" = DYN ] && [[ $dynamic == *PIE* ]] && pass "PIE" || fail "not a PIE"
[[ $dynamic == *BIND_NOW* || $dynamic == *" NOW"* ]] && pass "BIND_NOW" || fail "no BIND_NOW"
[[ $segments == *GNU_RELRO* ]] && pass "RELRO" || fail "no RELRO segment"
[[ $symbols == *__stack_chk_fail* ]] && pass "stack protector" || fail "no stack protector"
[[ $symbols =~ __[a-z]+_chk@ ]] && pass "FORTIFY" || fail "no fortified function"
[[ $dynamic == *libstdc++.so* ]] && pass "linked against the system's libstdc++" || fail "not linked dynamically"

doc=$unpacked/usr/share/doc/quillmar
same_after_gunzip() {  # same_after_gunzip GZIPPED-FILE SOURCE-FILE
  gzip -t "$1" 2>/dev/null && gzip -dc "$1" | cmp -s - "$2"
}
same_after_gunzip "$unpacked/usr/share/man/man1/quillmar.1.gz" "$root/doc/quillmar.1" &&
  pass "usr/share/man/man1/quillmar.1.gz" || fail "the gzipped manual page is missing or differs"
same_after_gunzip "$doc/README.md.gz" "$root/README.md" && pass "README.md.gz" || fail "README.md.gz is missing or differs"
same_after_gunzip "$doc/changelog.Debian.gz" "$root/cmake/debian/changelog" && pass "changelog.Debian.gz" ||
  fail "changelog.Debian.gz is missing or differs"
if [ "$(sed -n 1p "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
   grep -q '^License: ISC$' "$doc/copyright" &&
   grep -q "^Copyright: $(sed -n '1s/^Copyright (c) //p' "$root/LICENSE")\$" "$doc/copyright"; then
  pass "machine-readable copyright"
else
  fail "copyright is not in the machine-readable format with the ISC licence and LICENSE's holder"
fi
units=$unpacked/usr/lib/systemd/system
[ -f "$units/quillmar@.path" ] && [ -f "$doc/examples/systemd/board.conf" ] &&
  [ -f "$doc/examples/systemd/callers-log.conf" ] &&
  pass "the unit templates in /usr/lib/systemd/system, the drop-ins in the examples" ||
  fail "the unit templates or the example drop-ins are missing"
grep -qx 'ExecStart=/usr/bin/quillmar %f' "$units/quillmar@.service" &&
  pass "the service starts /usr/bin/quillmar" || fail "the packaged service does not start /usr/bin/quillmar"
grep -q ' /usr/bin/quillmar ' "$doc/examples/crontab" && pass "the crontab line runs /usr/bin/quillmar" ||
  fail "the packaged crontab line does not run /usr/bin/quillmar"

# The packaged program on a copy of the packaged sample board.
runs_sample_board() {  # runs_sample_board PROGRAM EXAMPLES-DIRECTORY
  local board
  board=$(mktemp -d -p "$work")
  cp -r "$2" "$board/examples" && mkdir "$board/build" &&
    (cd "$board" && "${emulator[@]}" "$1" examples/sample.cfg >/dev/null) &&
    [ "$(grep -c ' called ' "$board/build/LASTTEN.bbs")" = 10 ]
}
[ "$("${emulator[@]}" "$program" --version | sed -n 1p)" = "quillmar $version" ] && pass "quillmar --version" || fail "--version"
runs_sample_board "$program" "$doc/examples" && pass "the packaged program writes the sample bulletin" ||
  fail "the packaged program failed on the sample board"

# --- the source tarball ---------------------------------------------------------------------
if [ -n "$toolchain" ]; then
  [ "$failures" -gt 0 ] && { echo "check-package.sh: $failures check(s) failed"; exit 1; }
  echo "check-package.sh: the $architecture package passes (the source tarball is checked by the native run)"
  exit 0
fi
tar -tzf "$tarball" | sed 's|/$||' | sort >"$work/tar.all"
tar -tzf "$tarball" | grep -v '/$' | sort >"$work/tar.files"
if grep -qv "^quillmar-$version\(/\|$\)" "$work/tar.all"; then
  fail "entries outside quillmar-$version/:"; grep -v "^quillmar-$version\(/\|$\)" "$work/tar.all" | sed -n 1,20p
else
  pass "everything under quillmar-$version/"
fi
if grep -E "^quillmar-$version/(usr|build[^/]*|_CPack_Packages|\.git)(/|$)" "$work/tar.all" | sed -n 1,5p | grep .; then
  fail "an install, build or git tree in the tarball (above)"
else
  pass "no install, build or git tree"
fi
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files git tracks or would track, as they are in the work tree.
  (cd "$root" && git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
    [ -f "$f" ] && echo "quillmar-$version/$f"
  done) | sort >"$work/git.files"
  if cmp -s "$work/git.files" "$work/tar.files"; then
    pass "the tarball holds exactly the $(wc -l <"$work/tar.files") source files"
  else
    fail "the tarball's files differ from the sources (< sources only, > tarball only):"
    diff "$work/git.files" "$work/tar.files" | grep '^[<>]' | sed -n 1,20p
  fi
fi
tar -xzf "$tarball" -C "$work"
named=$(files_naming_build_directories "$work/quillmar-$version")
[ -z "$named" ] && pass "no file in the tarball names a build or source directory" ||
  fail "files in the tarball name a build or source directory: $named"
if cmake -S "$work/quillmar-$version" -B "$work/tarball-build" -DBUILD_TESTING=OFF >/dev/null &&
   cmake --build "$work/tarball-build" -j"$jobs" >/dev/null &&
   runs_sample_board "$work/tarball-build/quillmar" "$work/quillmar-$version/examples"; then
  pass "the unpacked tarball builds and writes the sample bulletin"
else
  fail "the unpacked tarball does not build or run"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-package.sh: $failures check(s) failed"
  exit 1
fi
echo "check-package.sh: package and source tarball pass"
