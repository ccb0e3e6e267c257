#!/usr/bin/env bash
# The system's main job on a fresh machine root:
#   1. the driver library on its own: the device list TT35LD.dll answers for a plugged simulated
#      scanner, and three sheets scanned duplex through its exports into JPEG files;
#   2. the road a front end takes: the install step, the service started through the service
#      manager, the front end scanning the sample document (drawn by the build, build/sample/)
#      duplex through TT35IP.dll and the service into JPEG files, the service stopped, and the
#      screens the service sent to the scanner's display (drawn from the job profiles the demo sets
#      up) written as PNG files.
# When a stage of the second part fails, the demo says which and ends with the first part's result.
#   bash scripts/demo.sh <build dir>
set -euo pipefail
build="$(cd "${1:?usage: demo.sh <build dir>}" && pwd)"
bin="$build/bin"
root="$build/demo-root"

. "$(dirname "$0")/machine-root.sh"
make_machine_root "$root" "$bin"

start_simulated_scanner "$root" "$bin" TT35A00001 ||
  { echo "demo: the simulated scanner did not start" >&2; cat "$root/engine-sim.out" >&2; exit 1; }

echo "Simulated scanner $serial plugged at $socket"
echo "DeviceList answered by TT35LD.dll (Control, LLD_CC_GET_SCANNERS):"
"$bin/tt35-lld-devicelist" --plug "$serial" "$socket"

# Three sheets in the feeder, scanned duplex through the driver library's exports into JPEG files.
out="$build/demo-scan"
rm -rf "$out" && mkdir -p "$out"
"$bin/tt35-engine-simctl" --root "$root" --serial "$serial" load 3 > /dev/null
echo "Scanning three sheets duplex through TT35LD.dll (open, lock, settings, Read to the end of the job):"
"$bin/tt35-lld-scan" "$out"

# From here on a failing stage ends the demo, failed, after the driver-level result above.
fall_back() {
  echo >&2
  echo "demo: $1" >&2
  echo "demo: the road through the service ends here; the driver-level scan above ($out) still stands" >&2
  exit 1
}
for program in tt35-install tt35-frontend TT35HS.exe TT35IP.dll ZelPipeline.dll ScanButtonApp.exe; do
  [ -e "$bin/$program" ] || fall_back "$program is not built"
done

echo
echo "Installing the scanner instance (files, device key, service and in-process registration):"
timeout 180 "$bin/tt35-install" install --serial "$serial" || fall_back "the install step failed"

# The job profiles the scan-button application keeps for the user, one per function number: the
# service draws the display's screens from them (without any, every screen is one fallback picture).
# The application keys them by the scanner's friendly name, which the install gives the device key.
echo "Setting up the scan-button application's job profiles (what the display shows):"
"$bin/ScanButtonApp.exe" "Zendrel Tolvin T35" --job-profiles || fall_back "the job profiles could not be written"

echo "Starting the service through the service manager:"
timeout 60 "$bin/tt35-install" start || fall_back "the service did not start"
service_started=1

frontend_out="$build/demo-frontend"
screens_out="$build/demo-screens"
sample="$build/sample"
rm -rf "$frontend_out" "$screens_out"
for side in front back; do
  [ -f "$sample/sample-$side.png" ] || fall_back "the sample document $sample/sample-$side.png is not drawn"
done
"$bin/tt35-engine-simctl" --root "$root" --serial "$serial" load 1 \
  "front=$sample/sample-front.png" "back=$sample/sample-back.png" > /dev/null ||
  fall_back "the simulated scanner did not take the sample document"
echo "Scanning the sample document duplex as a front end does (TT35IP.dll, the service, framework buffers):"
timeout 300 "$bin/tt35-frontend" "$frontend_out" --paper a4 --format jpeg --resolution 150 ||
  fall_back "the front end's scan failed"

# The service's button thread fills the display on its first cycle with the scanner free; a scan
# this short may end before that, so wait for the screens (up to 30 s) while the service runs.
echo "Screens the service sent to the scanner's display, as PNG files:"
for _ in $(seq 1 60); do
  "$bin/tt35-engine-simctl" --root "$root" --serial "$serial" screens "$screens_out" ||
    fall_back "the display's screens could not be written"
  compgen -G "$screens_out/*.png" > /dev/null && break
  sleep 0.5
done
compgen -G "$screens_out/*.png" > /dev/null || fall_back "the service sent no screens to the display"

echo "Stopping the service:"
timeout 60 "$bin/tt35-install" stop || fall_back "the service did not stop"
service_started=0

echo
echo "Where the pictures are:"
where() {
  echo "  $1:"
  shift
  for f in "$@"; do [ -e "$f" ] && echo "    $f"; done
  return 0
}
where "the sample document as drawn" "$sample"/sample-front.png "$sample"/sample-back.png
where "the sample document as scanned through the service" "$frontend_out"/*
where "the display's screens" "$screens_out"/*
where "the driver-level scan of three test sheets (the engine's own test content: banded gradients with code strips)" "$out"/*
