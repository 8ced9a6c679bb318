#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# run.sh -- one whole run measured beside tail -c 15000 and the floor, and the figures of bench/README.md
# Benchmark of one whole quillmar run on boards whose caller logs are 0 bytes, 1 MiB and 4 GiB
# (sparse, with real entries at its end), measured side by side with `tail -c 15000` of the
# same log and with the floor (bench/floor.c: the same system calls and the same scan, nothing
# else, linked statically): wall time back to back and after an idle gap (bench/timer.c), peak
# memory (/usr/bin/time), instructions executed (valgrind's callgrind), system calls (strace),
# and what a lock table crowded by another process (bench/hold_locks.c) and a bulletin directory
# of many files add. The ARM targets' instructions come from bench/emulated.sh. Prints each
# figure and whether each target is met, and writes the figures into bench/README.md.
#
# usage: bench/run.sh [QUILLMAR-EXECUTABLE]
#   Without one, build-bench/quillmar is configured (Release) when missing and brought up to date.
#   BENCH_RUNS (default 300): back-to-back runs per command and board, interleaved;
#   BENCH_IDLE_RUNS (default 30) and BENCH_GAP (default 0.3 seconds): runs after an idle gap;
#   BENCH_LOCKS (default 100000): the locks another process holds for the crowded-table figures;
#   BENCH_FILES (default 10000): the files put in the bulletin directory for the crowded one;
#   BENCH_EMULATED=0 skips bench/emulated.sh (arm64 and armhf);
#   BENCH_README=0 leaves bench/README.md as it is (the figures are written there otherwise);
#   BENCH_KEEP=1 keeps the boards for further study instead of removing them.
# Exit status: 0 when every measured target is met, 1 when one is missed or a run fails.
# Nothing is installed: a missing tool is named and its measurement skipped.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-300}
idle_runs=${BENCH_IDLE_RUNS:-30}
gap=${BENCH_GAP:-0.3}
lock_count=${BENCH_LOCKS:-100000}
file_count=${BENCH_FILES:-10000}
growth_limit=5      # percent by which the 4 GiB run may exceed the 1 MiB run, whose tail is the same
idle_limit=1.2      # times the back-to-back time that a run after an idle gap may take
floor_limit=2       # times the floor's instructions that a run may execute
syscall_limit=70    # system calls of a steady-state run
locks_limit=5       # percent that the crowded lock table may add
files_limit=10      # percent that the crowded bulletin directory may add
started=$(date +%s)

# --- the executables under test ---------------------------------------------------------------
if [ $# -ge 1 ]; then
  quillmar=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  quillmar=$repo/build-bench/quillmar
  echo "== building $quillmar (Release)"
  if [ ! -f "$repo/build-bench/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
  fi
  cmake --build "$repo/build-bench" --target quillmar -j"$(nproc)" > /dev/null
fi
[ -x "$quillmar" ] || { echo "no executable at $quillmar" >&2; exit 1; }
tail_program=$(command -v tail)
tools=$repo/build-bench
mkdir -p "$tools"
floor=$tools/floor timer=$tools/timer hold_locks=$tools/hold_locks
echo "== building the floor, the timer and the lock holder in $tools"
cc -O2 -static -o "$floor" "$repo/bench/floor.c"
cc -O2 -o "$timer" "$repo/bench/timer.c"
cc -O2 -o "$hold_locks" "$repo/bench/hold_locks.c"

# --- tools ------------------------------------------------------------------------------------
have_time=0; have_callgrind=0; have_strace=0
if [ -x /usr/bin/time ]; then have_time=1
else echo "missing: /usr/bin/time (apt-get install time): peak memory skipped"; fi
if command -v valgrind >/dev/null 2>&1; then have_callgrind=1
else echo "missing: valgrind (apt-get install valgrind): instruction counts skipped"; fi
if command -v strace >/dev/null 2>&1; then have_strace=1
else echo "missing: strace (apt-get install strace): system call counts skipped"; fi

# --- boards -----------------------------------------------------------------------------------
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
[ -n "${BENCH_KEEP:-}" ] && echo "boards kept in $work"

# shellcheck source=bench/boards.sh
source "$repo/bench/boards.sh"
make_boards "$work"
# The 1 MiB board once more, with many files beside its bulletins.
cp -a "$work/1mib" "$work/crowded"
(cd "$work/crowded/out" && seq -f 'caller-%05g.txt' "$file_count" | xargs touch)

tail_args=("$tail_program" -c 15000 board/callers.log)

# Runs quillmar (q), tail (t) or the floor (f) in the current directory, after the command prefix
# given (possibly none).
run_as() {
  local who=$1
  shift
  case $who in
    q) "$@" "$quillmar" board.cfg ;;
    t) "$@" "${tail_args[@]}" ;;
    f) "$@" "$floor" board.cfg ;;
  esac
}

# --- every run must succeed and produce the expected bulletin --------------------------------
check_bulletins "$work" "$quillmar" || exit 1
for board in "${boards[@]}"; do
  (cd "$work/$board" && "$floor" board.cfg > /dev/null) || { echo "the floor failed on ${label[$board]}" >&2; exit 1; }
  (cd "$work/$board" && "$quillmar" board.cfg > /dev/null)  # the bulletins are quillmar's again
done
(cd "$work/crowded" && "$quillmar" board.cfg > /dev/null)

# --- measurements -----------------------------------------------------------------------------
# Memory and instructions are measured in the environment as inherited and with LC_ALL=C, where
# tail skips the loading of a locale (quillmar reads no locale either way); instructions also in
# the environment that cron gives a job, whose few variables the C library's start-up walks.
locale_of=(inherited C)
declare -A ms kb ir calls

select_environment() {  # sets prefix to the command prefix of environment $1
  case $1 in
    C) prefix=(env LC_ALL=C) ;;
    cron) prefix=(env -i "HOME=$HOME" "LOGNAME=${LOGNAME:-$(id -un)}" PATH=/usr/bin:/bin SHELL=/bin/sh) ;;
    *) prefix=() ;;
  esac
}

# Prints the timer's medians as "NAME=MS" words: timer RUNS GAP, then its command groups.
timed() {
  "$timer" "$@" | awk '{ print $2 "=" $1 }'
}

echo "== wall time back to back: bench/timer.c, $runs runs of each command on each board, all interleaved, median"
commands=()
for board in "${boards[@]}"; do
  dir=$work/$board
  [ ${#commands[@]} -gt 0 ] && commands+=(--)
  commands+=("q/$board" -- -C "$dir" "$quillmar" board.cfg -- "t/$board" -- -C "$dir" "${tail_args[@]}"
             -- "f/$board" -- -C "$dir" "$floor" board.cfg)
done
for pair in $(timed "$runs" 0 "${commands[@]}"); do ms[${pair%%=*}]=${pair#*=}; done

echo "== wall time after an idle gap of $gap s: $idle_runs interleaved runs of each command, 1 MiB board, median"
dir=$work/1mib
for pair in $(timed "$idle_runs" "$gap" q -- -C "$dir" "$quillmar" board.cfg -- f -- -C "$dir" "$floor" board.cfg \
                -- t -- -C "$dir" "${tail_args[@]}"); do
  ms[${pair%%=*}/idle]=${pair#*=}
done

if [ $have_time = 1 ]; then
  echo "== peak memory: /usr/bin/time -f %M, median of 5 runs per command and locale"
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      select_environment "$locale"
      for who in q t f; do
        kb[$who/$board/$locale]=$(for _ in 1 2 3 4 5; do
          (cd "$work/$board" && run_as $who "${prefix[@]}" /usr/bin/time -f %M -o "$work/rss" > /dev/null) &&
            cat "$work/rss"
        done | sort -n | sed -n 3p)
      done
    done
  done
fi

# Prints the total Ir of one run of who ($1) in board $2 under environment $3.
instructions() {
  select_environment "$3"
  (cd "$work/$2" && run_as "$1" "${prefix[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
     > /dev/null 2> "$work/cg.log")
  awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.out"
}

if [ $have_callgrind = 1 ]; then
  echo "== instructions: valgrind --tool=callgrind, total Ir of the whole process, one run per command and environment"
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      for who in q t f; do ir[$who/$board/$locale]=$(instructions $who "$board" "$locale"); done
    done
  done
  for who in q t f; do ir[$who/1mib/cron]=$(instructions $who 1mib cron); done
  # Where quillmar's instructions go: the run of the 1 MiB board in the C locale once more, its
  # inclusive counts by function.
  instructions q 1mib C > /dev/null
  callgrind_annotate --inclusive=yes "$work/cg.out" 2>/dev/null > "$work/where"
fi

# The inclusive Ir of the function whose name begins with $1 in the callgrind listing.
inclusive() {
  awk -v name="???:$1" 'index($0, name) { gsub(",", "", $1); print $1; exit }' "$work/where"
}

if [ $have_strace = 1 ]; then
  echo "== system calls: strace -f -c, one steady-state run per command (after the runs above), 1 MiB board, C locale"
  for who in q t f; do
    (cd "$work/1mib" && run_as $who env LC_ALL=C strace -f -c -o "$work/strace.out" > /dev/null)
    # The summary's last line: "100.00 SECONDS USECS/CALL CALLS [ERRORS] total".
    calls[$who]=$(awk '$NF == "total" { print $4 }' "$work/strace.out")
  done
fi

# While the locks are held, every program on the machine that reads /proc/locks pays for them:
# the table is not read here, and the locks are held only while the runs with them are timed.
# The runs with and without the locks take turns in five rounds, so that a change of load on
# the machine falls on both alike; each figure is the median of the round medians.
echo "== a lock table crowded by another process: $lock_count fcntl locks held, 1 MiB board, 5 rounds"
lock_rounds=5
: > "$work/with-locks.ms"
: > "$work/without-locks.ms"
for _ in $(seq $lock_rounds); do
  "$timer" $(( (runs + lock_rounds - 1) / lock_rounds )) 0 q -- -C "$work/1mib" "$quillmar" board.cfg |
    awk '{ print $1 }' >> "$work/without-locks.ms"
  rm -f "$work/locks-held"
  "$hold_locks" "$lock_count" "$work/locks-held" &
  holder=$!
  while [ ! -e "$work/locks-held" ]; do
    kill -0 "$holder" 2>/dev/null || { echo "the lock holder failed" >&2; exit 1; }
    sleep 0.05
  done
  "$timer" $(( (runs + lock_rounds - 1) / lock_rounds )) 0 q -- -C "$work/1mib" "$quillmar" board.cfg |
    awk '{ print $1 }' >> "$work/with-locks.ms"
  [ $have_callgrind = 1 ] && [ -z "${ir[q/locks]:-}" ] && ir[q/locks]=$(instructions q 1mib C)
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=
done
median_of() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms[q/locks]=$(median_of "$work/with-locks.ms")
ms[q/nolocks]=$(median_of "$work/without-locks.ms")

echo "== a bulletin directory of $file_count files more, 1 MiB board"
for pair in $(timed "$runs" 0 q -- -C "$work/1mib" "$quillmar" board.cfg -- c -- -C "$work/crowded" "$quillmar" board.cfg); do
  ms[${pair%%=*}/files]=${pair#*=}
done
[ $have_callgrind = 1 ] && ir[q/files]=$(instructions q crowded C)

# --- report -----------------------------------------------------------------------------------
report=$work/report
missed=0
verdict() {  # verdict MET-OR-NOT TEXT
  if [ "$1" = 1 ]; then echo "target met:     $2"; else echo "target MISSED:  $2"; missed=1; fi
}
# Percentage by which $1 exceeds $2; $1 as a multiple of $2; whether $1 <= $2 (as numbers).
growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

{
  echo "machine: $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
       "$(uname -sr), $(stat -f -c %T "$work") at $(dirname "$work")"
  echo "tools: $(cc --version | head -1), $(valgrind --version 2>/dev/null || echo no valgrind)," \
       "$(strace --version 2>/dev/null | head -1 || echo no strace)"
  echo "quillmar: $quillmar ($(git -C "$repo" describe --always --dirty 2>/dev/null || echo "no git"))"
  echo "inherited environment: $(env | wc -l) variables, LANG=${LANG:-} LC_ALL=${LC_ALL:-}"
  echo
  row='%-6s %-9s | %8s %8s %8s | %8s %8s %8s | %8s %8s %8s\n'
  # shellcheck disable=SC2059  # the format is the row layout above
  printf "$row" log env "q ms" "tail ms" "floor ms" "q KiB" "tail KiB" "floor KiB" "q Ir" "tail Ir" "floor Ir"
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}" cron; do
      [ "$locale" = cron ] && [ "$board" != 1mib ] && continue
      m_q=-; m_t=-; m_f=-
      if [ "$locale" = inherited ]; then m_q=${ms[q/$board]}; m_t=${ms[t/$board]}; m_f=${ms[f/$board]}; fi
      # shellcheck disable=SC2059
      printf "$row" "${label[$board]}" "$locale" "$m_q" "$m_t" "$m_f" \
             "${kb[q/$board/$locale]:--}" "${kb[t/$board/$locale]:--}" "${kb[f/$board/$locale]:--}" \
             "${ir[q/$board/$locale]:--}" "${ir[t/$board/$locale]:--}" "${ir[f/$board/$locale]:--}"
    done
  done
  echo "(q: quillmar; ms: median wall time of back-to-back runs; KiB: median peak resident set; Ir: instructions"
  echo " executed; env: as inherited, with LC_ALL=C, or cron's few variables)"
  echo
  echo "after an idle gap of $gap s (1 MiB board): quillmar ${ms[q/idle]} ms, floor ${ms[f/idle]} ms," \
       "tail ${ms[t/idle]} ms; back to back ${ms[q/1mib]}, ${ms[f/1mib]} and ${ms[t/1mib]} ms"
  echo "system calls of a steady-state run (1 MiB board, C locale): quillmar ${calls[q]:--}, tail ${calls[t]:--}," \
       "floor ${calls[f]:--}"
  echo "with $lock_count locks held elsewhere: quillmar ${ms[q/locks]} ms" \
       "(${ms[q/nolocks]} ms without), ${ir[q/locks]:--} Ir (${ir[q/1mib/C]:--} without, C locale)"
  echo "with $file_count files more in the bulletin directory: quillmar ${ms[c/files]} ms (${ms[q/files]} ms" \
       "without), ${ir[q/files]:--} Ir (${ir[q/1mib/C]:--} without, C locale)"
  if [ $have_callgrind = 1 ]; then
    echo
    echo "where quillmar's instructions go (1 MiB board, C locale; callgrind_annotate --inclusive=yes):"
    main=$(inclusive "main ")
    echo "  whole run $(inclusive "(below main) "), of which the C run-time's start and exit" \
         "$(( $(inclusive "(below main) ") - main )) and main $main:"
    for part in "quillmar::Host::prepareRun(" "quillmar::loadConfig(" "quillmar::ChannelTable::openChannel(" \
                "quillmar::writeBulletinHeader(" "quillmar::scanCallerLog(" "quillmar::cutRecord(" \
                "quillmar::makeCallPhrase(" "quillmar::callPhrase[" "quillmar::todayShortDate(" \
                "quillmar::Console::consolePrint(" "quillmar::writeBulletinBody(" "quillmar::printItems(" \
                "quillmar::ChannelTable::commitOutputs(" "quillmar::Host::~Host(" "malloc " "free "; do
      printf '  %8s  %s\n' "$(inclusive "$part")" "${part%[(\[ ]}"
    done
    echo "  (each with what it calls; the configuration includes the open of its file, the scan the records"
    echo "   and sentences, the sentences the date)"
  fi
  echo

  last=${boards[-1]}
  if [ "$last" = 4gib ]; then
    verdict "$(at_most "$(growth "${ms[q/4gib]}" "${ms[q/1mib]}")" $growth_limit)" \
      "wall time does not grow with the log: 4 GiB ${ms[q/4gib]} ms vs 1 MiB ${ms[q/1mib]} ms ($(growth "${ms[q/4gib]}" "${ms[q/1mib]}") %, limit +$growth_limit %)"
    if [ $have_callgrind = 1 ]; then
      verdict "$(at_most "$(growth "${ir[q/4gib/C]}" "${ir[q/1mib/C]}")" $growth_limit)" \
        "instructions do not grow with the log: 4 GiB ${ir[q/4gib/C]} vs 1 MiB ${ir[q/1mib/C]} ($(growth "${ir[q/4gib/C]}" "${ir[q/1mib/C]}") %, limit +$growth_limit %)"
    fi
  else
    echo "target skipped: growth with the log (no 4 GiB board)"
  fi
  verdict "$(at_most "${ms[q/idle]}" "$(awk -v b="${ms[q/1mib]}" -v l=$idle_limit 'BEGIN { print b * l }')")" \
    "a run after an idle gap of $gap s within ${idle_limit}x of back to back: ${ms[q/idle]} vs ${ms[q/1mib]} ms ($(ratio "${ms[q/idle]}" "${ms[q/1mib]}")x; the floor's own: $(ratio "${ms[f/idle]}" "${ms[f/1mib]}")x)"
  if [ $have_callgrind = 1 ]; then
    for locale in C cron; do
      key=1mib/$locale
      where="C locale"
      [ "$locale" = cron ] && where="cron's environment"
      verdict "$(at_most "${ir[q/$key]}" "$(( floor_limit * ir[f/$key] ))")" \
        "at most ${floor_limit}x the floor's instructions on 1 MiB, $where: ${ir[q/$key]} vs ${ir[f/$key]} ($(ratio "${ir[q/$key]}" "${ir[f/$key]}")x)"
    done
    for board in "${boards[@]}"; do
      key=$board/C
      verdict "$(( ir[q/$key] < ir[t/$key] ? 1 : 0 ))" \
        "fewer instructions than tail on ${label[$board]}, C locale: ${ir[q/$key]} vs ${ir[t/$key]} ($(growth "${ir[q/$key]}" "${ir[t/$key]}") %)"
    done
    verdict "$(at_most "$(growth "${ir[q/locks]}" "${ir[q/1mib/C]}")" $locks_limit)" \
      "$lock_count locks held elsewhere add less than $locks_limit % to the instructions: ${ir[q/locks]} vs ${ir[q/1mib/C]} ($(growth "${ir[q/locks]}" "${ir[q/1mib/C]}") %)"
    verdict "$(at_most "$(growth "${ir[q/files]}" "${ir[q/1mib/C]}")" $files_limit)" \
      "$file_count files in the bulletin directory add less than $files_limit % to the instructions: ${ir[q/files]} vs ${ir[q/1mib/C]} ($(growth "${ir[q/files]}" "${ir[q/1mib/C]}") %)"
  else
    echo "target skipped: the instruction targets (no valgrind)"
  fi
  verdict "$(at_most "$(growth "${ms[q/locks]}" "${ms[q/nolocks]}")" $locks_limit)" \
    "$lock_count locks held elsewhere add less than $locks_limit % to the time: ${ms[q/locks]} vs ${ms[q/nolocks]} ms ($(growth "${ms[q/locks]}" "${ms[q/nolocks]}") %)"
  verdict "$(at_most "$(growth "${ms[c/files]}" "${ms[q/files]}")" $files_limit)" \
    "$file_count files in the bulletin directory add less than $files_limit % to the time: ${ms[c/files]} vs ${ms[q/files]} ms ($(growth "${ms[c/files]}" "${ms[q/files]}") %)"
  if [ $have_strace = 1 ]; then
    verdict "$(( calls[q] <= syscall_limit ? 1 : 0 ))" \
      "at most $syscall_limit system calls in a steady-state run: ${calls[q]} (tail ${calls[t]}, floor ${calls[f]})"
  fi
  if [ $have_time = 1 ]; then
    for locale in "${locale_of[@]}"; do
      for board in "${boards[@]}"; do
        key=$board/$locale
        verdict "$(( kb[q/$key] <= kb[t/$key] ? 1 : 0 ))" \
          "peak memory no larger than tail on ${label[$board]}, $locale locale: ${kb[q/$key]} KiB vs ${kb[t/$key]} KiB"
      done
    done
  fi
} > "$report"
# The verdicts set missed in the block above, which ran in this shell.
cat "$report"
grep -q '^target MISSED' "$report" && missed=1

# --- the ARM targets --------------------------------------------------------------------------
emulated_report=$work/emulated
if [ "${BENCH_EMULATED:-1}" != 0 ]; then
  echo
  echo "== arm64 and armhf: bench/emulated.sh"
  if bash "$repo/bench/emulated.sh" > "$emulated_report" 2>&1; then :; else missed=1; fi
  sed -n '/^machine:/,$p' "$emulated_report"
fi

# --- the figures of bench/README.md -----------------------------------------------------------
readme=$repo/bench/README.md
if [ "${BENCH_README:-1}" != 0 ] && grep -q '^<!-- figures: begin' "$readme"; then
  figures=$work/figures
  {
    echo "<!-- figures: begin (written by bench/run.sh; edits here are lost) -->"
    echo
    echo "Written by \`bench/run.sh\` on $(date -u +%Y-%m-%d) in $(( $(date +%s) - started )) s, exit status $missed."
    echo
    sed 's/^/    /' "$report"
    if [ -s "$emulated_report" ]; then
      echo
      echo "\`bench/emulated.sh\`, run by \`bench/run.sh\`:"
      echo
      sed -n '/^machine:/,$p' "$emulated_report" | sed 's/^/    /'
    fi
    echo
    echo "<!-- figures: end -->"
  } > "$figures"
  awk -v figures="$figures" '
    /^<!-- figures: begin/ { while ((getline line < figures) > 0) print line; skipping = 1; next }
    /^<!-- figures: end/ { skipping = 0; next }
    !skipping { print }' "$readme" > "$work/README.md"
  cp "$work/README.md" "$readme"
  echo
  echo "figures written into $readme"
fi
exit $missed
