#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests under ASan and UBSan,
# one long job through the whole road (scripts/long-job.sh), then a short run of each fuzz target. Every stage runs even when an earlier one failed; the failed
# stages are listed at the end, the last line counts the stages, and the exit status is non-zero
# when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
jobs=$(nproc)

# The three builds take about 6 GB and the tests' machine roots up to 2 GB more at once; a full disk
# shows only as compiler and test errors, so say it first.
need_kb=$((8 * 1024 * 1024))
for where in . "${TMPDIR:-/tmp}"; do
  free_kb=$(df -Pk "$where" | awk 'NR == 2 { print $4 }')
  if [ -n "$free_kb" ] && [ "$free_kb" -lt "$need_kb" ]; then
    echo "warning: $(cd "$where" && pwd) has $((free_kb / 1024)) MB free; the builds and tests need about 8 GB" >&2
  fi
done

passed=0
failed_stages=()

# Runs one stage (its name, then the command) and counts it; answers whether it passed.
stage() {
  local name=$1; shift
  echo "=== stage: $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "=== stage passed: $name"
  else
    failed_stages+=("$name")
    echo "=== stage FAILED: $name"
    return 1
  fi
}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  # Every test runs once; only the cases labelled timing-sensitive (they bound a wait against the
  # clock, which a loaded machine can overrun) run once more when they fail, so no other flaky test
  # hides. Both groups run, and the suite fails if either does.
  local failed=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -LE timing-sensitive) || failed=1
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -L timing-sensitive --repeat until-pass:2) || failed=1
  return $failed
}

sanitized_suite() {
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTT35_SANITIZE=ON
}

# Fuzz targets: built with clang and libFuzzer, each run for a short while.
build_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTT35_FUZZ=ON || return 1
  cmake --build build/fuzz -j "$jobs" --target fuzz_all
}

run_fuzz_target() {
  local f=$1
  local corpus="build/fuzz/corpus/$(basename "$f")"
  mkdir -p "$corpus" || return 1
  local seeds=()
  [ -f "$f.seeds" ] && seeds=("$(cat "$f.seeds")")
  echo "fuzzing $(basename "$f") for 30 s"
  "$f" -max_total_time=30 -rss_limit_mb=2048 "$corpus" "${seeds[@]}"
}

stage "release suite" run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A job of more sheets than any bound on its length would let through, every program's memory flat.
stage "long job" bash scripts/long-job.sh build/release
stage "sanitizer suite" sanitized_suite
# Targets left from an earlier build would fuzz old code: none run when the build failed.
if stage "fuzz build" build_fuzz; then
  for f in build/fuzz/bin/fuzz_*; do
    [[ -x "$f" && "$f" != *.seeds ]] || continue
    stage "fuzz $(basename "$f")" run_fuzz_target "$f"
  done
fi

echo
if ((${#failed_stages[@]} > 0)); then
  echo "failed stages:"
  for name in "${failed_stages[@]}"; do echo "  $name"; done
fi
echo "$passed passed, ${#failed_stages[@]} failed"
((${#failed_stages[@]} == 0))
