#!/usr/bin/env bash
# The load of many clients at once, with the real processes: the install step, the service started
# through the service manager, a simulated scanner, front ends (tt35-frontend) that each feed two
# sheets and scan in a loop, all started at the same moment, and beside them a client that asks for
# the scanner's status (code 3) without a pause. At the end it prints:
#   - the jobs done (front ends that scanned), the refusals and the failures;
#   - the sheets fed, the sides written (each decoded and its sheet checked against the engine's
#     stamp), and the sheets left in the tray;
#   - the longest wait of a front end (from its open to its lock or refusal) beside its lock time-out,
#     and the longest time of a front end from its start to its end;
#   - the time the scanner was idle (no front end held the lock) while a front end waited;
#   - the service's resident memory, threads and descriptors at the start and at the end.
# Not run by the test script; it takes the build as it is (build it first). With LOAD_KEEP_ROOT=1 the
# machine root with every run's log and files stays for a look afterwards.
#   bash scripts/load-test.sh [BUILD_DIR] [--minutes M] [--seconds S] [--front-ends N]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
seconds=600
front_ends=4
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --front-ends) front_ends="$2"; shift 2 ;;
    -*) echo "usage: load-test.sh [BUILD_DIR] [--minutes M] [--seconds S] [--front-ends N]" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
build="$(cd "$build" && pwd)"
bin="$build/bin"
for program in tt35-install tt35-frontend tt35-engine-sim tt35-engine-simctl frontend_status_poller \
               frontend_side_check TT35HS.exe; do
  [ -e "$bin/$program" ] || { echo "load-test: $bin/$program is not built" >&2; exit 1; }
done
lock_timeout_ms=5000  # the front end's
sheets_per_job=2
feed_delay_ms=200

root="$(mktemp -d "${TMPDIR:-/tmp}/tt35-load.XXXXXX")"
logs="$root/logs"
. scripts/machine-root.sh
make_machine_root "$root" "$bin"
mkdir -p "$logs"
poller=0
fronts=()
end_load() {
  local job
  for job in "${fronts[@]}"; do kill "$job" 2>/dev/null || true; done
  for job in "${fronts[@]}"; do wait "$job" 2>/dev/null || true; done
  [ "$poller" = 0 ] || { exec 7>&-; wait "$poller" 2>/dev/null || true; }
  stop_simulated_scanner
  # Stopped by a signal, the stop above may not have reached them: this root's service and platformd
  # are ended by their ids.
  local p
  for p in $(service_pid) $(root_platformd_pid); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 1 100); do
    [ -S "$root/platformd.sock" ] || break
    sleep 0.05
  done
  [ -n "${LOAD_KEEP_ROOT:-}" ] || rm -rf "$root"
}
started=1
start_simulated_scanner "$root" "$bin" TT35A00001 || started=0
trap end_load EXIT
trap "exit 1" INT TERM
[ "$started" = 1 ] || { echo "load-test: the simulated scanner did not start" >&2; exit 1; }
simctl() { "$bin/tt35-engine-simctl" --root "$root" --serial "$serial" "$@"; }

timeout 180 "$bin/tt35-install" install --serial "$serial" > "$logs/install.log" 2>&1
timeout 60 "$bin/tt35-install" start >> "$logs/install.log" 2>&1
service_started=1
simctl feed-delay "$feed_delay_ms" > /dev/null

# Resident memory (kB), threads and descriptors of the process with pid $1.
figures() {
  local rss threads fds
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "?")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "?")
  fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l)
  echo "RSS ${rss} kB, ${threads} threads, ${fds} descriptors"
}
# Every line of the standard input with the time it came, in seconds.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }

# The platformd of this root.
root_platformd_pid() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -q "platformd $root\( \|$\)" && echo "${p#/proc/}"
  done
}

pid=$(service_pid)
[ -n "$pid" ] || { echo "load-test: the service does not run" >&2; exit 1; }
at_start=$(figures "$pid")

# One front end's run into folder $1: its lines, then its exit status.
scan() {
  local status=0
  echo "start"
  timeout 300 "$bin/tt35-frontend" "$1" --resolution 100 --paper letter 2>&1 || status=$?
  echo "exit $status"
}
# One front end in a loop until the time is over, a short pause between its runs.
front_end() {
  local n=$1 run=0
  while [ "$(date +%s)" -lt "$end_time" ]; do
    run=$((run + 1))
    echo "$logs/fe$n-$(printf %05d $run).log" > "$logs/current-$n"
    scan "$root/out/fe$n-$(printf %05d $run)" | stamp > "$logs/fe$n-$(printf %05d $run).log"
    sleep 0.2
  done
}
# Whether a front end holds the lock now (its run said so and has not ended).
held() {
  local f log
  for f in "$logs"/current-*; do
    [ -e "$f" ] || continue
    log=$(cat "$f")
    grep -q "Locked;" "$log" 2>/dev/null && ! grep -q "^[0-9.]* exit " "$log" && return 0
  done
  return 1
}
# Whoever holds the lock scans what the tray holds: a job's sheets go in when the tray is empty and
# no job runs, so that each job scans its own sheets.
feeder() {
  while [ "$(date +%s)" -lt "$end_time" ]; do
    if [ "$(simctl sheets 2>/dev/null || echo 1)" = 0 ] && ! held; then
      simctl load "$sheets_per_job" > /dev/null && echo "$(date +%s.%N) fed $sheets_per_job" >> "$logs/fed-1"
    fi
    sleep 0.1
  done
}

mkfifo "$root/poller.in"
"$bin/frontend_status_poller" < "$root/poller.in" > "$logs/poller.log" 2>&1 &
poller=$!
exec 7> "$root/poller.in"
for _ in $(seq 1 600); do
  grep -q polling "$logs/poller.log" 2>/dev/null && break
  sleep 0.1
done

echo "load-test: $front_ends front ends and a status poller for $seconds s (lock time-out $lock_timeout_ms ms)"
end_time=$(($(date +%s) + seconds))
# Only this shell holds the poller's input open.
feeder 7>&- &
fronts=($!)
for n in $(seq 1 "$front_ends"); do
  front_end "$n" 7>&- &
  fronts+=($!)
done
for f in "${fronts[@]}"; do wait "$f" || true; done
trap '' PIPE
echo >&7 || true
exec 7>&-
wait "$poller" || true
poller=0
# What the front ends left in the tray is scanned by one more front end, alone.
left_before=$(simctl sheets || echo "?")
scan "$root/out/last" | stamp > "$logs/last.log"
left_after=$(simctl sheets || echo "?")
at_end=$(figures "$pid")
# The sheet and side each written side carries.
find "$root/out" -name 'page-*' -print0 | xargs -0 -r "$bin/frontend_side_check" > "$logs/sides.txt" || true

python3 - "$logs" "$root/out" "$lock_timeout_ms" "$left_before" "$left_after" <<'EOF'
import glob, os, re, sys
logs, out, lock_ms, left_before, left_after = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
fed = 0
for path in glob.glob(os.path.join(logs, "fed-*")):
    for line in open(path):
        fed += int(line.split()[2])
jobs = refused = empty = failed = 0
waits, totals, waiting, holding = [], [], [], []
for path in sorted(glob.glob(os.path.join(logs, "fe*.log"))):
    lines = [l.rstrip("\n").split(" ", 1) for l in open(path, errors="replace") if " " in l]
    times = {}
    for t, text in lines:
        t = float(t)
        for key, pattern in (("start", r"^start$"), ("opened", r"^Opened the scanner"), ("locked", r"^Locked;"),
                             ("unlocked", r"^Unlocked and closed"), ("exit", r"^exit ")):
            if re.search(pattern, text) and key not in times:
                times[key] = t
        if text.startswith("exit "):
            times["status"] = int(text.split()[1])
    if "exit" not in times:
        continue
    totals.append(times["exit"] - times["start"])
    text = "\n".join(t for _, t in lines)
    if "locked" in times:
        if times.get("status") == 0:
            jobs += 1
        elif "the feeder is empty" in text:
            # The lock came before the feeder's sheets: the job ends at once with an empty tray.
            empty += 1
        else:
            failed += 1
        waits.append(times["locked"] - times.get("opened", times["start"]))
        waiting.append((times.get("opened", times["start"]), times["locked"]))
        holding.append((times["locked"], times.get("unlocked", times["exit"])))
    else:
        if "in use by another application" in text:
            refused += 1
        else:
            failed += 1
        waits.append(times["exit"] - times.get("opened", times["start"]))
        waiting.append((times.get("opened", times["start"]), times["exit"]))
# The time some front end waited while none held the lock.
events = sorted([(a, 0, 1) for a, b in waiting] + [(b, 0, -1) for a, b in waiting] +
                [(a, 1, 1) for a, b in holding] + [(b, 1, -1) for a, b in holding])
idle = 0.0
w = h = 0
last = None
for t, kind, d in events:
    if last is not None and w > 0 and h == 0:
        idle += t - last
    if kind == 0:
        w += d
    else:
        h += d
    last = t
# Each sheet fed is written once per side, and each file holds the side its name says.
sides = bad = 0
seen = {}
for line in open(os.path.join(logs, "sides.txt")):
    path, rest = line.rstrip("\n").split(" ", 1)
    sides += 1
    words = rest.split()
    if words[0] == "bad:" or words[1] not in os.path.basename(path):
        bad += 1
        continue
    key = (int(words[0]), words[1])
    seen[key] = seen.get(key, 0) + 1
twice = sum(1 for n in seen.values() if n > 1)
missing = sum(1 for sheet in range(1, fed + 1) for side in ("front", "back") if (sheet, side) not in seen)
print(f"jobs done: {jobs} (locked with an empty tray: {empty}, refused as in use by another application: {refused}, failed otherwise: "
      f"{failed}) in {len(totals)} front-end runs")
print(f"sheets fed: {fed}; sides written: {sides} ({sides / 2:.0f} sheets duplex); sides missing: {missing}, "
      f"written twice: {twice}, not the side or sheet their content says: {bad}")
print(f"sheets left in the tray after the load: {left_before}, after one more front end alone: {left_after}")
if waits:
    print(f"longest front-end wait (open to lock or refusal): {max(waits):.1f} s against a lock time-out of {lock_ms / 1000:.1f} s")
    print(f"longest front-end run (start to end): {max(totals):.1f} s; median {sorted(totals)[len(totals) // 2]:.1f} s")
print(f"scanner idle while a front end waited: {idle:.1f} s")
EOF
echo "service at the start: $at_start"
echo "service at the end:   $at_end"
