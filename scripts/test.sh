#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests under ASan and UBSan,
# then a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  # Every test runs once; only the cases labelled timing-sensitive (they bound a wait against the
  # clock, which a loaded machine can overrun) run once more when they fail, so no other flaky test
  # hides. Both groups run, and the suite fails if either does.
  local failed=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -LE timing-sensitive) || failed=1
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -L timing-sensitive --repeat until-pass:2) || failed=1
  return $failed
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTT35_SANITIZE=ON

# Fuzz targets: built with clang and libFuzzer, each run for a short while.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTT35_FUZZ=ON
cmake --build build/fuzz -j "$jobs" --target fuzz_all
for f in build/fuzz/bin/fuzz_*; do
  [[ -x "$f" && "$f" != *.seeds ]] || continue
  corpus="build/fuzz/corpus/$(basename "$f")"
  mkdir -p "$corpus"
  seeds=()
  [ -f "$f.seeds" ] && seeds=("$(cat "$f.seeds")")
  echo "fuzzing $(basename "$f") for 30 s"
  "$f" -max_total_time=30 -rss_limit_mb=2048 "$corpus" "${seeds[@]}"
done
echo "all tests passed"
