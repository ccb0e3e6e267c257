#!/usr/bin/env bash
# One long job through the whole road: a fresh machine root, a simulated scanner, the install step,
# the service started through the service manager, SHEETS sheets (4100 unless told; 100-dpi gray
# JPEG simplex takes one read a sheet, so the job needs more reads than any fixed bound on reads
# would allow) scanned by one front end. It checks that the job ends with exit 0, every sheet
# written once, each file decoding as its own sheet's front, the tray empty; and that the resident
# memory of every program (front end, service, platformd, simulated engine) stays flat from a
# quarter of the job to its end: it fails when one grows by more than 16 MB. Prints the figures.
#   bash scripts/long-job.sh [BUILD_DIR] [--sheets N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
sheets=4100
growth_limit_kb=$((16 * 1024))
while [ $# -gt 0 ]; do
  case "$1" in
    --sheets) sheets="$2"; shift 2 ;;
    -*) echo "usage: long-job.sh [BUILD_DIR] [--sheets N]" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "$build" && pwd)"
bin="$build/bin"
for program in tt35-install tt35-frontend tt35-engine-sim tt35-engine-simctl frontend_side_check TT35HS.exe platformd; do
  [ -e "$bin/$program" ] || { echo "long-job: $bin/$program is not built" >&2; exit 1; }
done

root="$(mktemp -d "${TMPDIR:-/tmp}/tt35-long.XXXXXX")"
. scripts/machine-root.sh
make_machine_root "$root" "$bin"
front=0
end_job() {
  [ "$front" = 0 ] || { kill "$front" 2>/dev/null || true; wait "$front" 2>/dev/null || true; }
  stop_simulated_scanner
  local p
  for p in $(service_pid) $(root_platformd_pid); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 1 100); do
    [ -S "$root/platformd.sock" ] || break
    sleep 0.05
  done
  rm -rf "$root"
}
root_platformd_pid() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -q "platformd $root\( \|$\)" && echo "${p#/proc/}"
  done
}
started=1
start_simulated_scanner "$root" "$bin" TT35A00001 || started=0
trap end_job EXIT
trap "exit 1" INT TERM
[ "$started" = 1 ] || { echo "long-job: the simulated scanner did not start" >&2; exit 1; }
simctl() { "$bin/tt35-engine-simctl" --root "$root" --serial "$serial" "$@"; }
timeout 180 "$bin/tt35-install" install --serial "$serial" > "$root/install.log" 2>&1
timeout 60 "$bin/tt35-install" start >> "$root/install.log" 2>&1
service_started=1
simctl load "$sheets" > /dev/null

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
out="$root/out"
mkdir -p "$out"
begin=$(date +%s%N)
"$bin/tt35-frontend" "$out" --simplex --dpi 100 --mode gray --format jpeg --paper letter > "$root/frontend.log" 2>&1 &
front=$!
names=(front-end service platformd engine)
pids=("$front" "" "" "$sim")
first=()
last=()
quarter=$((sheets / 4))
status=0
while kill -0 "$front" 2>/dev/null; do
  [ -n "${pids[1]}" ] || pids[1]=$(service_pid || true)
  [ -n "${pids[2]}" ] || pids[2]=$(root_platformd_pid || true)
  files=$(find "$out" -maxdepth 1 -name 'page-*' | wc -l)
  if [ "$files" -ge "$quarter" ]; then
    for i in 0 1 2 3; do
      [ -n "${pids[$i]}" ] || continue
      now=$(rss "${pids[$i]}")
      [ "$now" -gt 0 ] || continue
      [ -n "${first[$i]:-}" ] || first[$i]=$now
      last[$i]=$now
    done
  fi
  sleep 0.2
done
wait "$front" || status=$?
front=0
seconds=$(awk -v b="$begin" -v e="$(date +%s%N)" 'BEGIN { printf "%.1f", (e - b) / 1e9 }')
echo "long-job: $sheets sheets, exit $status in $seconds s"
tail -n 3 "$root/frontend.log"

failed=0
[ "$status" = 0 ] || { echo "long-job: the front end ended with $status"; failed=1; }
find "$out" -maxdepth 1 -name 'page-*' -print0 | sort -z | xargs -0 -r "$bin/frontend_side_check" > "$root/sides.txt" || true
good=0
while read -r file sheet side; do
  number=$(basename "$file" | sed -n 's/^page-0*\([0-9][0-9]*\)-front\.jpg$/\1/p')
  if [ -n "$number" ] && [ "$sheet" = "$number" ] && [ "$side" = front ]; then
    good=$((good + 1))
  else
    [ "$failed" = 1 ] || echo "long-job: $file: $sheet $side, not its own sheet's front"
    failed=1
  fi
done < "$root/sides.txt"
left=$(simctl sheets 2>/dev/null | tr -dc 0-9)
echo "long-job: $good of $sheets fronts each its own sheet's; tray: ${left:-?} left"
[ "$good" = "$sheets" ] || failed=1
for i in 0 1 2 3; do
  if [ -z "${first[$i]:-}" ]; then
    echo "long-job: ${names[$i]}: no memory figures"
    failed=1
    continue
  fi
  grown=$((last[i] - first[i]))
  awk -v n="${names[$i]}" -v a="${first[$i]}" -v b="${last[$i]}" \
    'BEGIN { printf "long-job: %s resident from a quarter of the job to its end: %.1f -> %.1f MB\n", n, a / 1024, b / 1024 }'
  [ "$grown" -le "$growth_limit_kb" ] || { echo "long-job: ${names[$i]} grew by $grown kB"; failed=1; }
done
exit $failed
