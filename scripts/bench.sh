#!/usr/bin/env bash
# The throughput bench: builds what it needs, then prints each figure beside its anchor, measured
# the same way in the same run and in turn with it (both writing files, or both writing none), with
# the ratio of the two and what a higher or lower figure means; every figure the median of several
# runs:
#   - memcpy of one sheet's bytes;
#   - the driver library's exports alone (raster and JPEG), letter 300-dpi colour duplex sheets;
#   - the whole road as a front end takes it (the in-process server, the service, framework raster
#     blocks, nothing written), raster beside `scanimage -d test` writing the same byte count to
#     /dev/null, and JPEG; the round trip of a cheap Control (code 3, open scanner not locked) beside
#     a bare Unix-socket request/reply of the same size, code 3 on the locked scanner (with the
#     engine's status exchange), and a settings request (code 8), the same one again and again and
#     two that change the settings in turn;
#   - `tt35-frontend` as a user runs it, whole process, writing PNM, PNG and JPEG files of the
#     sheets beside `scanimage -d test` writing PNM and PNG files of the same bytes into the same
#     folder (tmpfs when there is one); the front end's time from its start to its first read and
#     from its last side written to its end; the CPU per MB written of each process of the road
#     (the engine, the service, platformd, the front end) beside scanimage's; JPEG files, whole
#     process, beside `scanimage -d test --format=jpeg` writing as many pages of a side's pixels,
#     beside the road's jobs each in a session of its own (open, settings, lock, job, unlock,
#     close: all of the front end's process but its start), and its JPEG job alone (first read to
#     last side written) beside the road's jobs alone;
#   - a job's fixed cost: the front end's whole process on one duplex sheet, step by step (start,
#     open, settings, lock, job, close, end), beside scanimage writing two pages of the same bytes;
#   - the peak resident memory of the engine, the service, the bench and the front end.
# With --busy N, N CPU-bound processes run for the whole bench, so that both sides of every figure
# meet the same loaded machine.
# `scanimage` comes from the Debian package sane-utils, installed when missing and the package
# tools allow; its figures are left out otherwise.
#   bash scripts/bench.sh [BUILD_DIR] [--runs N] [--sheets N] [--busy N] [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
runs=5
sheets=2
do_build=1
busy=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --sheets) sheets="$2"; shift 2 ;;
    --busy) busy="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -*) echo "usage: bench.sh [BUILD_DIR] [--runs N] [--sheets N] [--busy N] [--no-build]" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
if [ "$do_build" = 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$build" -j "${BENCH_JOBS:-4}" > /dev/null
fi
build="$(cd "$build" && pwd)"
bin="$build/bin"
# A fresh machine root of this run's own, so that benches of one build at once do not meet; removed
# when the bench ends, after the scanner, the service and then platformd have gone.
root="$(mktemp -d "${TMPDIR:-/tmp}/tt35-bench.XXXXXX")"
# Letter at 300 dpi, colour, both sides: 2552 x 3312 pixels of 3 bytes a side.
sheet_bytes=$((2552 * 3312 * 3 * 2))

. scripts/machine-root.sh
make_machine_root "$root" "$bin"
busy_pids=()
end_bench() {
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_simulated_scanner
  # platformd ends by itself shortly after its last client; its socket goes with it.
  for _ in $(seq 1 100); do
    [ -S "$root/platformd.sock" ] || break
    sleep 0.05
  done
  rm -rf "$root"
}
started=1
start_simulated_scanner "$root" "$bin" TT35A00001 || started=0
trap end_bench EXIT
[ "$started" = 1 ] || { echo "bench: the simulated scanner did not start" >&2; exit 1; }

# The peak resident memory (kB) of the process with pid $1.
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "?"; }

if [ "$busy" -gt 0 ]; then
  for _ in $(seq 1 "$busy"); do
    ( exec bash -c 'while :; do :; done' ) &
    busy_pids+=($!)
  done
  echo "== $busy CPU-bound processes run beside the whole bench"
fi

echo "== anchors"
"$bin/tt35-bench" memcpy "$sheet_bytes" "$((runs * 4))"
if ! command -v scanimage > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  apt-get install -y sane-utils > /dev/null 2>&1 || true
fi
command -v scanimage > /dev/null || echo "scanimage -d test: not installed (Debian package sane-utils), its anchors left out"

echo "== driver exports alone (TT35LD.dll in this process, $sheets sheet(s) a job)"
"$bin/tt35-bench" lld "$control" "$sheets" "$runs"
"$bin/tt35-bench" lld "$control" "$sheets" "$runs" --jpeg

echo "== whole road, no consumer (front end, in-process server, service, $sheets sheet(s) a job, nothing written)"
timeout 180 "$bin/tt35-install" install --serial "$serial" > "$root/install.out" 2>&1 ||
  { echo "bench: the install step failed" >&2; cat "$root/install.out" >&2; exit 1; }
timeout 60 "$bin/tt35-install" start > "$root/start.out" 2>&1 ||
  { echo "bench: the service did not start" >&2; cat "$root/start.out" >&2; exit 1; }
service_started=1
"$bin/tt35-bench" road "$control" "$sheets" "$runs" --beside-scanimage
"$bin/tt35-bench" road "$control" "$sheets" "$runs" --jpeg --control-rounds 0 --settings-rounds 0 --sessions | tee "$root/road-jpeg.out"

echo "== tt35-frontend writing files, whole process ($sheets sheet(s) a job)"
# Both programs write into one folder, in memory where the machine has a tmpfs.
files="$(mktemp -d "$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "$root")/tt35-bench-files.XXXXXX")"
"$bin/tt35-bench" files "$control" "$sheets" "$runs" "$files" | tee "$root/files.out"
rm -rf "$files"
road_jpeg="$(sed -n 's/^whole road, JPEG pages\/s: \([0-9.]*\) .*/\1/p' "$root/road-jpeg.out")"
road_sessions="$(sed -n 's/^whole road, JPEG, each job in its own session .* pages\/s: \([0-9.]*\) .*/\1/p' "$root/road-jpeg.out")"
front_jpeg="$(sed -n 's/^tt35-frontend, .* to jpeg files, whole process: \([0-9.]*\) .*/\1/p' "$root/files.out")"
# Like with like but for the front end's own process start: the road's jobs each in a session of
# their own, as the front end's process has its job.
if [ -n "$road_sessions" ] && [ -n "$front_jpeg" ]; then
  awk -v f="$front_jpeg" -v r="$road_sessions" 'BEGIN { if (r > 0) printf "ratio, tt35-frontend JPEG files (whole process) against the whole road JPEG, each job in its own session: %.2f (higher is better; what is left below 1 is the front end'"'"'s process start)\n", f / r }'
fi

# Like with like: the front end's job alone (from its first read to its last side written, files
# and all) beside the road's jobs alone.
front_job="$(sed -n 's/^tt35-frontend, .* to jpeg files, its job (first read to last side written): \([0-9.]*\) .*/\1/p' "$root/files.out")"
if [ -n "$road_jpeg" ] && [ -n "$front_job" ]; then
  awk -v f="$front_job" -v r="$road_jpeg" 'BEGIN { if (r > 0) printf "ratio, tt35-frontend JPEG files (its job, first read to last side written) against the whole road JPEG (jobs alone): %.2f (higher is better; the goal is at least 0.95; 1 means writing the files costs the scan nothing)\n", f / r }'
fi

echo "== a job's fixed cost: tt35-frontend's whole process on one sheet, step by step"
files="$(mktemp -d "$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "$root")/tt35-bench-files.XXXXXX")"
"$bin/tt35-bench" fixed "$control" "$((runs * 2))" "$files"
rm -rf "$files"

spid="$(service_pid)"
echo "== peak resident memory"
echo "engine: $(peak_kb "$sim") kB"
[ -n "$spid" ] && echo "service: $(peak_kb "$spid") kB"
echo "(a sheet is $((sheet_bytes / 1024)) kB; the bench's and the front end's are printed above)"
