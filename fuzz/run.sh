#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# run.sh -- builds the fuzz harnesses and runs each for a while
# Builds the libFuzzer harnesses and runs each for a bounded time on a scratch copy of its seed
# corpus, so the committed corpus is never changed.
#
#   fuzz/run.sh [SECONDS]      seconds per harness (default 60, or $FUZZ_SECONDS)
#
# $FUZZ_BUILD_DIR overrides the build directory (default build-fuzz). Exits 0 when every harness
# ran clean, 1 when one crashed, leaked, hung or broke a check (its input is kept under
# BUILD/fuzz-findings/), and 2 when clang or its libFuzzer runtime is missing.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
harnesses=(config log)

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi

# The toolchain: clang++ and the libFuzzer and sanitizer runtimes (Debian: clang libclang-rt-14-dev).
for tool in clang++ cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz: $tool not found; install clang libclang-rt-14-dev cmake first" >&2
    exit 2
  fi
done
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "fuzz: clang++ cannot link -fsanitize=fuzzer,address,undefined; install libclang-rt-14-dev first" >&2
  exit 2
fi

echo "== building the fuzz harnesses in $build"
CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DQUILLMAR_FUZZ=ON -DBUILD_TESTING=OFF -DQUILLMAR_STATIC=OFF >/dev/null ||
  exit 1
targets=()
for harness in "${harnesses[@]}"; do targets+=("${harness}_fuzzer"); done
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$probe" "$scratch"' EXIT
findings=$build/fuzz-findings
failed=0
for harness in "${harnesses[@]}"; do
  echo "== ${harness}_fuzzer for ${seconds}s"
  corpus=$scratch/$harness/corpus
  artifacts=$scratch/$harness/artifacts
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$harness/." "$corpus/" -r
  (cd "$scratch/$harness" &&
    "$build/fuzz/${harness}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" >"$scratch/$harness/output" 2>&1)
  status=$?
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$scratch/$harness/output"
  if [ "$status" -ne 0 ]; then
    failed=1
    mkdir -p "$findings/$harness"
    cp "$artifacts"/* "$findings/$harness/" 2>/dev/null
    echo "!! ${harness}_fuzzer failed (status $status); its report ends:"
    tail -n 40 "$scratch/$harness/output"
    echo "!! failing inputs kept in $findings/$harness/"
  fi
done
exit "$failed"
