#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# run.sh -- one whole run measured beside tail -c 15000
# Benchmark of one whole quillmar run on boards whose caller logs are 0 bytes, 1 MiB and 4 GiB
# (sparse, with real entries at its end), measured side by side with `tail -c 15000` of the
# same log: wall time (hyperfine), peak memory (/usr/bin/time) and instructions executed
# (valgrind's callgrind). Memory and instructions are measured both in the environment as
# inherited and under LC_ALL=C, where tail loads no locale. Prints each figure and whether each
# target is met.
#
# usage: bench/run.sh [QUILLMAR-EXECUTABLE]
#   Without one, build-bench/quillmar is configured (Release) when missing and brought up to date.
#   BENCH_RUNS (default 3000 per command), BENCH_ROUNDS (default 150) and BENCH_WARMUP (default 2
#   per hyperfine call) set the wall-time run counts;
#   BENCH_KEEP=1 keeps the boards for further study instead of removing them.
# Exit status: 0 when every measured target is met, 1 when one is missed or a run fails.
# Nothing is installed: a missing tool is named and its measurement skipped.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-3000}
rounds=${BENCH_ROUNDS:-150}
warmup=${BENCH_WARMUP:-2}
growth_limit=5  # percent by which the 4 GiB run may exceed the 0-byte run

# --- the executable under test ---------------------------------------------------------------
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

# --- tools ------------------------------------------------------------------------------------
have_hyperfine=0; have_time=0; have_callgrind=0
if command -v hyperfine >/dev/null 2>&1; then have_hyperfine=1
else echo "missing: hyperfine (apt-get install hyperfine): wall times skipped"; fi
if [ -x /usr/bin/time ]; then have_time=1
else echo "missing: /usr/bin/time (apt-get install time): peak memory skipped"; fi
if command -v valgrind >/dev/null 2>&1; then have_callgrind=1
else echo "missing: valgrind (apt-get install valgrind): instruction counts skipped"; fi

# --- boards -----------------------------------------------------------------------------------
work=$(mktemp -d)
if [ -n "${BENCH_KEEP:-}" ]; then
  echo "boards kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# shellcheck source=bench/boards.sh
source "$repo/bench/boards.sh"
make_boards "$work"

quillmar_args=("$quillmar" board.cfg)
tail_args=("$tail_program" -c 15000 board/callers.log)
quillmar_command="${quillmar_args[*]}"
tail_command="${tail_args[*]}"

# Runs the given command prefix (possibly none) followed by quillmar's (q) or tail's (t) command.
run_as() {
  local who=$1
  shift
  if [ "$who" = q ]; then "$@" "${quillmar_args[@]}"; else "$@" "${tail_args[@]}"; fi
}

# --- every run must succeed and produce the expected bulletin --------------------------------
check_bulletins "$work" "$quillmar" || exit 1

# --- measurements -----------------------------------------------------------------------------
# Memory and instructions are measured twice: in the environment as inherited, and with
# LC_ALL=C, where tail skips the loading of a locale (quillmar reads no locale either way).
locale_of=(inherited C)
declare -A q_ms t_ms q_kb t_kb q_ir t_ir

# Sets prefix to the command prefix that selects locale $1 ("inherited" or "C").
select_locale() {
  if [ "$1" = C ]; then prefix=(env LC_ALL=C); else prefix=(); fi
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'
}

if [ $have_hyperfine = 1 ]; then
  # The boards take turns over many short rounds, in alternating order, so that a burst of load
  # elsewhere on the machine (the runs wait on fsync) falls on every board alike. A figure is
  # the median of the per-round medians.
  per_round=$(( (runs + rounds - 1) / rounds ))
  echo "== wall time: hyperfine, $rounds rounds of $per_round runs (after $warmup warm-up runs) per command"
  reversed=()
  for board in "${boards[@]}"; do reversed=("$board" "${reversed[@]}"); done
  for round in $(seq "$rounds"); do
    order=("${boards[@]}")
    [ $((round % 2)) = 0 ] && order=("${reversed[@]}")
    for board in "${order[@]}"; do
      (cd "$work/$board" && hyperfine -N --style none --warmup "$warmup" --runs "$per_round" \
         --export-csv "$work/round.csv" "$quillmar_command" "$tail_command" > /dev/null 2>> "$work/hyperfine.log")
      # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
      awk -F, 'NR == 2 { print $4 * 1000 }' "$work/round.csv" >> "$work/$board.q.ms"
      awk -F, 'NR == 3 { print $4 * 1000 }' "$work/round.csv" >> "$work/$board.t.ms"
    done
  done
  for board in "${boards[@]}"; do
    q_ms[$board]=$(median < "$work/$board.q.ms" | awk '{ printf "%.3f", $1 }')
    t_ms[$board]=$(median < "$work/$board.t.ms" | awk '{ printf "%.3f", $1 }')
  done
fi

if [ $have_time = 1 ]; then
  echo "== peak memory: /usr/bin/time -f %M, median of 5 runs per command and locale"
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      select_locale "$locale"
      for who in q t; do
        value=$(for _ in 1 2 3 4 5; do
          (cd "$work/$board" && run_as $who "${prefix[@]}" /usr/bin/time -f %M -o "$work/rss" > /dev/null) &&
            cat "$work/rss"
        done | median)
        if [ $who = q ]; then q_kb[$board/$locale]=$value; else t_kb[$board/$locale]=$value; fi
      done
    done
  done
fi

if [ $have_callgrind = 1 ]; then
  echo "== instructions: valgrind --tool=callgrind, total Ir of the whole process, one run per command and locale"
  for board in "${boards[@]}"; do
    for locale in "${locale_of[@]}"; do
      select_locale "$locale"
      for who in q t; do
        (cd "$work/$board" && run_as $who "${prefix[@]}" \
           valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" > /dev/null 2> "$work/cg.log")
        value=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.out")
        if [ $who = q ]; then q_ir[$board/$locale]=$value; else t_ir[$board/$locale]=$value; fi
      done
    done
  done
fi

# --- report -----------------------------------------------------------------------------------
echo
echo "machine: $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
     "$(uname -sr), $(stat -f -c %T "$work") at $(dirname "$work")"
echo "quillmar: $quillmar"
echo "inherited locale: LANG=${LANG:-} LC_ALL=${LC_ALL:-}"
echo
row='%-6s %-9s | %11s %9s | %12s %9s | %11s %9s\n'
# shellcheck disable=SC2059  # the format is the row layout above
printf "$row" log locale "quillmar ms" "tail ms" "quillmar KiB" "tail KiB" "quillmar Ir" "tail Ir"
for board in "${boards[@]}"; do
  for locale in "${locale_of[@]}"; do
    ms_q=-; ms_t=-
    if [ "$locale" = inherited ]; then ms_q=${q_ms[$board]:--}; ms_t=${t_ms[$board]:--}; fi
    # shellcheck disable=SC2059
    printf "$row" "${label[$board]}" "$locale" "$ms_q" "$ms_t" \
           "${q_kb[$board/$locale]:--}" "${t_kb[$board/$locale]:--}" \
           "${q_ir[$board/$locale]:--}" "${t_ir[$board/$locale]:--}"
  done
done
echo "(ms: median wall time; KiB: median peak resident set; Ir: instructions executed)"
echo

missed=0
verdict() {  # verdict MET-OR-NOT TEXT
  if [ "$1" = 1 ]; then echo "target met:     $2"; else echo "target MISSED:  $2"; missed=1; fi
}
# Percentage by which $1 exceeds $2.
growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }'; }

last=${boards[-1]}
if [ "$last" = 4gib ]; then
  if [ $have_hyperfine = 1 ]; then
    change=$(growth "${q_ms[4gib]}" "${q_ms[empty]}")
    ok=$(awk -v c="$change" -v l=$growth_limit 'BEGIN { print (c <= l) ? 1 : 0 }')
    verdict "$ok" "wall time does not grow with the log: 4 GiB ${q_ms[4gib]} ms vs 0 B ${q_ms[empty]} ms ($change %, limit +$growth_limit %)"
  else
    echo "target skipped: wall time growth with the log (no hyperfine)"
  fi
  if [ $have_callgrind = 1 ]; then
    # Same final 15000 bytes, so the same work: any difference comes from the log's size.
    change=$(growth "${q_ir[4gib/inherited]}" "${q_ir[1mib/inherited]}")
    ok=$(awk -v c="$change" -v l=$growth_limit 'BEGIN { print (c <= l) ? 1 : 0 }')
    verdict "$ok" "instructions do not grow with the log: 4 GiB ${q_ir[4gib/inherited]} vs 1 MiB ${q_ir[1mib/inherited]} ($change %, limit +$growth_limit %)"
  fi
else
  echo "target skipped: growth with the log (no 4 GiB board)"
fi
if [ $have_callgrind = 1 ]; then
  for locale in "${locale_of[@]}"; do
    for board in "${boards[@]}"; do
      key=$board/$locale
      ok=$(( q_ir[$key] < t_ir[$key] ? 1 : 0 ))
      verdict "$ok" "fewer instructions than tail on ${label[$board]}, $locale locale: ${q_ir[$key]} vs ${t_ir[$key]} ($(growth "${q_ir[$key]}" "${t_ir[$key]}") %)"
    done
  done
else
  echo "target skipped: fewer instructions than tail (no valgrind)"
fi
if [ $have_time = 1 ]; then
  for locale in "${locale_of[@]}"; do
    for board in "${boards[@]}"; do
      key=$board/$locale
      ok=$(( q_kb[$key] <= t_kb[$key] ? 1 : 0 ))
      verdict "$ok" "peak memory no larger than tail on ${label[$board]}, $locale locale: ${q_kb[$key]} KiB vs ${t_kb[$key]} KiB"
    done
  done
else
  echo "target skipped: peak memory no larger than tail (no /usr/bin/time)"
fi
exit $missed
