#!/usr/bin/env bash
# The throughput bench: builds what it needs, then prints each figure with its anchors measured in
# the same run, every figure the median of several runs:
#   - memcpy of one sheet's bytes, and `scanimage -d test` for the same byte count (installed when
#     missing and the package tools allow; left out otherwise);
#   - the driver library's exports alone (raster and JPEG), letter 300-dpi colour duplex sheets;
#   - the whole road as a front end takes it (the in-process server, the service, framework raster
#     blocks), raster and JPEG, with the round trip of a cheap Control (code 3, open scanner not
#     locked) beside a bare Unix-socket request/reply of the same size, code 3 on the locked
#     scanner (with the engine's status exchange), and a settings request (code 8), the same one again
#     and again and two that change the settings in turn;
#   - the peak resident memory of the engine, the service and the bench's own processes.
#   bash scripts/bench.sh [BUILD_DIR] [--runs N] [--sheets N] [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
runs=5
sheets=2
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --sheets) sheets="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -*) echo "usage: bench.sh [BUILD_DIR] [--runs N] [--sheets N] [--no-build]" >&2; exit 2 ;;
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
end_bench() {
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
# The pid of the running service of this root.
service_pid() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -q 'TT35HS' || continue
    { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qx "PLATFORM_ROOT=$root" && { echo "${p#/proc/}"; return; }
  done
}

echo "== anchors"
"$bin/tt35-bench" memcpy "$sheet_bytes" "$((runs * 4))"
if ! command -v scanimage > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  apt-get install -y sane-utils > /dev/null 2>&1 || true
fi
if command -v scanimage > /dev/null; then
  # The test backend's largest page (200 x 200 mm) as often as the bench's sheets hold bytes.
  page_bytes=$((2362 * 2362 * 3))
  pages=$(((sheets * sheet_bytes + page_bytes - 1) / page_bytes))
  out="$root/scanimage"
  rates=()
  for _ in $(seq 1 "$runs"); do
    rm -rf "$out" && mkdir -p "$out"
    start=$(date +%s%N)
    scanimage -d test --mode Color --depth 8 --resolution 300 -x 200 -y 200 --format=pnm \
      --batch="$out/p%d.pnm" --batch-count="$pages" > /dev/null 2>&1
    end=$(date +%s%N)
    bytes=$(cat "$out"/p*.pnm | wc -c)
    rates+=("$(awk -v b="$bytes" -v ns=$((end - start)) 'BEGIN { printf "%.3f", b / (ns / 1e9) / 1e6 }')")
  done
  rm -rf "$out"
  printf '%s\n' "${rates[@]}" | sort -g | awk -v n="$runs" -v all="${rates[*]}" -v p="$pages" \
    '{ v[NR] = $1 } END { m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2;
       printf "scanimage -d test, %d pages of 2362 x 2362 colour to files: %.3f MB/s (runs: %s)\n", p, m, all }'
else
  echo "scanimage -d test: not installed (Debian package sane-utils), left out"
fi

echo "== driver exports alone (TT35LD.dll in this process, $sheets sheet(s) a job)"
"$bin/tt35-bench" lld "$control" "$sheets" "$runs"
"$bin/tt35-bench" lld "$control" "$sheets" "$runs" --jpeg

echo "== whole road (front end, in-process server, service, $sheets sheet(s) a job)"
timeout 180 "$bin/tt35-install" install --serial "$serial" > "$root/install.out" 2>&1 ||
  { echo "bench: the install step failed" >&2; cat "$root/install.out" >&2; exit 1; }
timeout 60 "$bin/tt35-install" start > "$root/start.out" 2>&1 ||
  { echo "bench: the service did not start" >&2; cat "$root/start.out" >&2; exit 1; }
service_started=1
"$bin/tt35-bench" road "$control" "$sheets" "$runs" | tee "$root/road.out"
"$bin/tt35-bench" road "$control" "$sheets" "$runs" --jpeg --control-rounds 0 --settings-rounds 0
# The request and reply sizes the road printed for code 3, as a bare Unix-socket exchange.
sizes="$(sed -n 's/^code 3 wire bytes: request \([0-9]*\), reply \([0-9]*\)$/\1 \2/p' "$root/road.out")"
[ -n "$sizes" ] && "$bin/tt35-bench" socket $sizes 2000 "$runs"
spid="$(service_pid)"
echo "== peak resident memory"
echo "engine: $(peak_kb "$sim") kB"
[ -n "$spid" ] && echo "service: $(peak_kb "$spid") kB"
echo "(a sheet is $((sheet_bytes / 1024)) kB; the front end's is printed above)"
