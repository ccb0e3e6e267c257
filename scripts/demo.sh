#!/usr/bin/env bash
# The system's main job as far as it stands: a machine root with the driver library installed, a
# simulated scanner plugged, and the device list that TT35LD.dll answers.
#   bash scripts/demo.sh <build dir>
set -euo pipefail
build="$(cd "${1:?usage: demo.sh <build dir>}" && pwd)"
bin="$build/bin"
root="$build/demo-root"

mkdir -p "$root/drive_c/Program Files/Zendrel/TT35" "$root/drive_c/Windows/system32" \
         "$root/drive_c/ProgramData" "$root/drive_c/Program Files/Common Files"
cp "$bin/TT35LD.dll" "$root/drive_c/Program Files/Zendrel/TT35/TT35LD.dll"
export PLATFORM_ROOT="$root"

serial=TT35A00001
socket="$root/devices/$serial.usb"
"$bin/tt35-engine-sim" --root "$root" --serial "$serial" > "$root/engine-sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  sleep 0.05
done
[ -S "$socket" ] || { echo "demo: the simulated scanner did not start" >&2; cat "$root/engine-sim.out" >&2; exit 1; }

echo "Simulated scanner $serial plugged at $socket"
echo "DeviceList answered by TT35LD.dll (Control, LLD_CC_GET_SCANNERS):"
"$bin/tt35-lld-devicelist" --plug "$serial" "$socket"

# Three sheets in the feeder, scanned duplex through the driver library's exports into JPEG files.
out="$build/demo-scan"
rm -rf "$out" && mkdir -p "$out"
"$bin/tt35-engine-simctl" --root "$root" --serial "$serial" load 3 > /dev/null
echo "Scanning three sheets duplex through TT35LD.dll (open, lock, settings, Read to the end of the job):"
"$bin/tt35-lld-scan" "$out"
