#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# emulated.sh -- instruction counts of the ARM builds under qemu-user
# Instructions executed by one whole quillmar run on the benchmark boards (bench/boards.sh),
# per target under qemu-user, beside `tail -c 15000` of the same log built for the same target
# and the floor (bench/floor.c, built statically for the target), counted the same way: qemu
# runs every guest instruction as a translation block of its own (-singlestep) and the plugin
# bench/insn_count.c adds up the blocks executed. Without the plugin (its header comes from
# Debian's qemu source package, see --fetch) qemu logs each block it executes instead
# (-d nochain,exec) and the count is the number of blocks logged: the same count, slower.
# Counted in the environment as inherited and under LC_ALL=C. This machine's own target,
# x86_64-linux-gnu, is counted the same way and checked against valgrind's callgrind, as a
# check of the method.
#
# usage: bench/emulated.sh [--fetch] [TARGET...]
#   TARGET: aarch64-linux-gnu, arm-linux-gnueabihf (the default: both, after x86_64-linux-gnu).
#   quillmar: build-bench-TARGET/quillmar, configured (Release, with cmake/toolchain-TARGET.cmake)
#     when missing and brought up to date; for x86_64-linux-gnu build-bench/quillmar, as in
#     bench/run.sh.
#   tail: build-bench-TARGET/coreutils/usr/bin/tail, from Debian's coreutils for the target;
#     for x86_64-linux-gnu this machine's tail. --fetch (or --fetch-tail) downloads coreutils
#     for each target whose tail is missing and unpacks it there, and the source package of the
#     qemu installed when the plugin's header is missing, of which only qemu-plugin.h is kept
#     (apt-get download and apt-get source --download-only with an apt state of its own in
#     build-bench-apt/; nothing is installed). Without it a missing tail is named and that
#     target skipped.
#   floor: build-bench-TARGET/floor (build-bench/floor for x86_64-linux-gnu), built from
#     bench/floor.c with the target's C compiler, statically.
#   plugin: build-bench/qemu-plugin/libinsn_count.so, built from bench/insn_count.c.
#   BENCH_REPEATS (default 3): runs per count, of which the median is taken.
# Exit status: 0 when every measured target is met, 1 when one is missed or a run fails.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
growth_limit=5  # percent by which the 4 GiB run may exceed the 1 MiB run
repeats=${BENCH_REPEATS:-3}
fetch=0
if [ "${1:-}" = --fetch ] || [ "${1:-}" = --fetch-tail ]; then
  fetch=1
  shift
fi
if [ $# -gt 0 ]; then
  targets=(x86_64-linux-gnu "$@")
else
  targets=(x86_64-linux-gnu aarch64-linux-gnu arm-linux-gnueabihf)
fi

declare -A qemu_of=([x86_64-linux-gnu]=qemu-x86_64 [aarch64-linux-gnu]=qemu-aarch64 [arm-linux-gnueabihf]=qemu-arm)
# The processor emulated: qemu's default for this machine's own target; for the others the
# cores of a Raspberry Pi 4 and a Raspberry Pi 2 (without the vector extensions of qemu's
# default "max" core, which glibc's string functions would use and no Raspberry Pi has).
declare -A cpu_of=([x86_64-linux-gnu]=qemu64 [aarch64-linux-gnu]=cortex-a72 [arm-linux-gnueabihf]=cortex-a7)
declare -A arch_of=([x86_64-linux-gnu]=amd64 [aarch64-linux-gnu]=arm64 [arm-linux-gnueabihf]=armhf)

# Downloads coreutils for Debian architecture $2 and unpacks it in directory $1.
fetch_coreutils() {
  local into=$1 arch=$2 state=$repo/build-bench-apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  local options=(-q -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o "Dir::State::Lists=$state/lists"
                 -o "Dir::Cache=$state/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update > /dev/null
  rm -f "$state/debs"/coreutils_*_"$arch".deb
  (cd "$state/debs" && apt-get "${options[@]}" download "coreutils:$arch" > /dev/null)
  dpkg-deb -x "$state/debs"/coreutils_*_"$arch".deb "$into"
}

# Downloads the source package of the installed qemu with deb-src lines of its own (the
# machine's sources list has none) and keeps its include/qemu/qemu-plugin.h in directory $1.
fetch_plugin_header() {
  local into=$1 state=$repo/build-bench-apt version
  mkdir -p "$state/src-lists/partial" "$state/cache/archives/partial" "$state/qemu-source" "$into"
  printf '%s\n' \
    "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" \
    > "$state/sources.list"
  local options=(-q -o "Dir::State::Lists=$state/src-lists" -o "Dir::Cache=$state/cache"
                 -o "Dir::Etc::SourceList=$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                 -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  version=$(dpkg-query -W -f '${source:Version}' qemu-user)
  apt-get "${options[@]}" update > /dev/null
  (cd "$state/qemu-source" && apt-get "${options[@]}" source --download-only "qemu=$version" > /dev/null)
  tar -xJf "$state/qemu-source"/qemu_*.orig.tar.xz -C "$state/qemu-source" --wildcards '*/include/qemu/qemu-plugin.h'
  cp "$state/qemu-source"/*/include/qemu/qemu-plugin.h "$into/"
}

# --- the counting plugin ---------------------------------------------------------------------
plugin_dir=$repo/build-bench/qemu-plugin
plugin=$plugin_dir/libinsn_count.so
if [ ! -f "$plugin_dir/qemu-plugin.h" ] && [ $fetch = 1 ]; then
  echo "== fetching qemu-plugin.h from the source package of qemu-user $(dpkg-query -W -f '${Version}' qemu-user)"
  fetch_plugin_header "$plugin_dir"
fi
if [ -f "$plugin_dir/qemu-plugin.h" ]; then
  [ "$plugin" -nt "$repo/bench/insn_count.c" ] ||
    cc -O2 -shared -fPIC -I "$plugin_dir" -o "$plugin" "$repo/bench/insn_count.c"
else
  echo "missing: $plugin_dir/qemu-plugin.h (bench/emulated.sh --fetch gets it): blocks are counted from qemu's log"
  plugin=
fi

# --- executables ------------------------------------------------------------------------------
declare -A quillmar_of tail_of prefix_of floor_of compiler_of=([x86_64-linux-gnu]=cc
  [aarch64-linux-gnu]=aarch64-linux-gnu-gcc [arm-linux-gnueabihf]=arm-linux-gnueabihf-gcc)
for target in "${targets[@]}"; do
  if [ -z "${qemu_of[$target]:-}" ]; then
    echo "unknown target $target (known: ${!qemu_of[*]})" >&2
    exit 1
  fi
  command -v "${qemu_of[$target]}" >/dev/null 2>&1 || { echo "missing: ${qemu_of[$target]} (apt-get install qemu-user)" >&2; exit 1; }
  if [ "$target" = x86_64-linux-gnu ]; then
    build=$repo/build-bench
    toolchain=()
    tail_of[$target]=$(command -v tail)
    prefix_of[$target]=""
  else
    build=$repo/build-bench-$target
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$target.cmake")
    tail_of[$target]=$build/coreutils/usr/bin/tail
    # Debian's tail asks for the loader and libc where the target system has them.
    prefix_of[$target]=/usr/$target
  fi
  echo "== building $build/quillmar (Release)"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${toolchain[@]}" > /dev/null
  fi
  cmake --build "$build" --target quillmar -j"$(nproc)" > /dev/null
  quillmar_of[$target]=$build/quillmar
  floor_of[$target]=$build/floor
  [ "${floor_of[$target]}" -nt "$repo/bench/floor.c" ] ||
    "${compiler_of[$target]}" -O2 -static -o "${floor_of[$target]}" "$repo/bench/floor.c"
  if [ ! -x "${tail_of[$target]}" ] && [ $fetch = 1 ]; then
    echo "== fetching coreutils:${arch_of[$target]} into $build/coreutils"
    fetch_coreutils "$build/coreutils" "${arch_of[$target]}"
  fi
  if [ ! -x "${tail_of[$target]}" ]; then
    echo "missing: ${tail_of[$target]} (bench/emulated.sh --fetch gets it): $target skipped"
    unset "quillmar_of[$target]"
  fi
done
measured=()
for target in "${targets[@]}"; do [ -n "${quillmar_of[$target]:-}" ] && measured+=("$target"); done
[ ${#measured[@]} -gt 0 ] || exit 1

# --- boards -----------------------------------------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/boards.sh
source "$repo/bench/boards.sh"
make_boards "$work"

# The words that run program $2 of target $1 under its emulator.
emulated() {
  local target=$1 program=$2 words=("${qemu_of[$1]}" -cpu "${cpu_of[$1]}")
  [ -n "${prefix_of[$target]}" ] && [ "$program" != "${quillmar_of[$target]}" ] && words+=(-L "${prefix_of[$target]}")
  printf '%s\n' "${words[@]}" "$program"
}

for target in "${measured[@]}"; do
  mapfile -t command < <(emulated "$target" "${quillmar_of[$target]}")
  check_bulletins "$work" "${command[@]}" || exit 1
done

# --- measurements -----------------------------------------------------------------------------
locale_of=(inherited C)
declare -A q_count t_count f_count q_ir t_ir

# Prints the number of instructions that the emulated command (run in board $1 under locale $2)
# executes, the median of $repeats runs: a run that crosses a second converts the local time
# once more.
count_instructions() {
  local board=$1 locale=$2 emulator=$3
  shift 3
  local environment=()
  [ "$locale" = C ] && environment=(env LC_ALL=C)
  for _ in $(seq "$repeats"); do
    if [ -n "$plugin" ]; then
      (cd "$work/$board" &&
         "${environment[@]}" "$emulator" -singlestep -plugin "$plugin" -d plugin -D "$work/count" "$@" > /dev/null) ||
        echo "$board: $*" >> "$work/failed"
      awk '/^instructions / { print $2 }' "$work/count"
    else
      (cd "$work/$board" &&
         "${environment[@]}" "$emulator" -singlestep -d nochain,exec -D "$work/trace" "$@" > /dev/null) ||
        echo "$board: $*" >> "$work/failed"
      grep -c '^Trace' "$work/trace"
    fi
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Prints the total Ir callgrind counts for the command (run in board $1 under locale $2).
callgrind_instructions() {
  local board=$1 locale=$2
  shift 2
  local environment=()
  [ "$locale" = C ] && environment=(env LC_ALL=C)
  (cd "$work/$board" &&
     "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" > /dev/null 2> "$work/cg.log")
  awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.out"
}

have_callgrind=0
command -v valgrind >/dev/null 2>&1 && have_callgrind=1
method="-singlestep -plugin libinsn_count.so"
[ -n "$plugin" ] || method="-singlestep -d nochain,exec"
echo "== instructions: qemu-user $method, median of $repeats runs per command, board and locale"
for target in "${measured[@]}"; do
  mapfile -t q_words < <(emulated "$target" "${quillmar_of[$target]}")
  mapfile -t t_words < <(emulated "$target" "${tail_of[$target]}")
  mapfile -t f_words < <(emulated "$target" "${floor_of[$target]}")
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      key=$target/$board/$locale
      q_count[$key]=$(count_instructions "$board" "$locale" "${q_words[@]}" board.cfg)
      t_count[$key]=$(count_instructions "$board" "$locale" "${t_words[@]}" -c 15000 board/callers.log)
      f_count[$key]=$(count_instructions "$board" "$locale" "${f_words[@]}" board.cfg)
      if [ "$target" = x86_64-linux-gnu ] && [ $have_callgrind = 1 ]; then
        q_ir[$key]=$(callgrind_instructions "$board" "$locale" "${quillmar_of[$target]}" board.cfg)
        t_ir[$key]=$(callgrind_instructions "$board" "$locale" "${tail_of[$target]}" -c 15000 board/callers.log)
      fi
    done
  done
done

if [ -s "$work/failed" ]; then
  echo "runs that failed under the emulator:" >&2
  cat "$work/failed" >&2
  exit 1
fi

# --- report -----------------------------------------------------------------------------------
echo
echo "machine: $(nproc) CPUs, $(uname -sr); $(${qemu_of[${measured[0]}]} --version | head -1)"
echo "inherited locale: LANG=${LANG:-} LC_ALL=${LC_ALL:-}"
echo
row='%-20s %-6s %-9s | %14s %11s %11s %8s %7s | %12s %9s\n'
# shellcheck disable=SC2059  # the format is the row layout above
printf "$row" target log locale "quillmar insns" "tail insns" "floor insns" "vs tail" "/floor" "quillmar Ir" "tail Ir"
# Percentage by which $1 exceeds $2.
growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }'; }
# $1 as a multiple of $2.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
for target in "${measured[@]}"; do
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      key=$target/$board/$locale
      # shellcheck disable=SC2059
      printf "$row" "$target" "${label[$board]}" "$locale" "${q_count[$key]}" "${t_count[$key]}" "${f_count[$key]}" \
             "$(growth "${q_count[$key]}" "${t_count[$key]}") %" "$(ratio "${q_count[$key]}" "${f_count[$key]}")" \
             "${q_ir[$key]:--}" "${t_ir[$key]:--}"
    done
  done
done
echo "(insns: instructions counted under qemu-user; vs tail: quillmar's count against tail's; /floor: quillmar's"
echo " count as a multiple of the floor's; Ir: callgrind's count on this machine)"
echo

relative_limit=10  # percent by which a target's quillmar/tail ratio may exceed this machine's
floor_limit=2      # times the floor's count that a run may take on the 1 MiB board
reference=x86_64-linux-gnu
missed=0
verdict() {  # verdict MET-OR-NOT TEXT
  if [ "$1" = 1 ]; then echo "target met:     $2"; else echo "target MISSED:  $2"; missed=1; fi
}
for target in "${measured[@]}"; do
  for locale in "${locale_of[@]}"; do
    for board in "${boards[@]}"; do
      key=$target/$board/$locale
      ok=$(( q_count[$key] < t_count[$key] ? 1 : 0 ))
      verdict "$ok" "$target: fewer instructions than tail on ${label[$board]}, $locale locale: ${q_count[$key]} vs ${t_count[$key]}"
    done
  done
  key=$target/1mib/C
  ok=$(awk -v q="${q_count[$key]}" -v f="${f_count[$key]}" -v l=$floor_limit 'BEGIN { print (q <= l * f) ? 1 : 0 }')
  verdict "$ok" "$target: at most ${floor_limit}x the floor's instructions on 1 MiB, C locale: ${q_count[$key]} vs ${f_count[$key]} ($(ratio "${q_count[$key]}" "${f_count[$key]}"))"
  if [ "$target" != $reference ]; then
    for locale in "${locale_of[@]}"; do
      for board in "${boards[@]}"; do
        key=$target/$board/$locale
        base=$reference/$board/$locale
        change=$(awk -v q="${q_count[$key]}" -v t="${t_count[$key]}" -v bq="${q_count[$base]}" -v bt="${t_count[$base]}" \
                   'BEGIN { printf "%+.1f", ((q / t) / (bq / bt) - 1) * 100 }')
        ok=$(awk -v c="$change" -v l=$relative_limit 'BEGIN { print (c <= l) ? 1 : 0 }')
        verdict "$ok" "$target: a run against tail costs no more than on $reference, ${label[$board]}, $locale locale: ratio $change % (limit +$relative_limit %)"
      done
    done
  fi
  if [ -n "${q_count[$target/4gib/C]:-}" ]; then
    change=$(growth "${q_count[$target/4gib/C]}" "${q_count[$target/1mib/C]}")
    ok=$(awk -v c="$change" -v l=$growth_limit 'BEGIN { print (c <= l) ? 1 : 0 }')
    verdict "$ok" "$target: instructions do not grow with the log: 4 GiB ${q_count[$target/4gib/C]} vs 1 MiB ${q_count[$target/1mib/C]} ($change %, limit +$growth_limit %)"
  fi
done
exit $missed
