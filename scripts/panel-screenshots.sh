#!/usr/bin/env bash
# PNG pictures of every page of the settings panel, as a person sees them, taken under a virtual
# display: the scanner instance is installed and its service started over a simulated scanner, then
# the property-sheet host opens the three pages (device settings, driver settings, hardware image
# processing) and the configuration host the configuration panel, each through TT35IP.dll and the
# service, in English, German and simplified Chinese.
#   bash scripts/panel-screenshots.sh [build dir] [output dir]
# The build dir defaults to build/release (configured and built when needed), the pictures go to
# <build dir>/panel-screenshots unless an output dir is given.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
bash scripts/install-deps.sh
if ! command -v Xvfb > /dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends xvfb
fi
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target tt35-install tt35-engine-sim tt35_sheethost tt35_confighost TT35QT
build="$(cd "$build" && pwd)"
bin="$build/bin"
out="$(mkdir -p "${2:-$build/panel-screenshots}" && cd "${2:-$build/panel-screenshots}" && pwd)"
root="$build/screenshots-root"

. scripts/machine-root.sh
make_machine_root "$root" "$bin" --no-driver

serial=TT35A00001
socket="$root/devices/$serial.usb"
service_started=0
sim=""
xvfb=""
cleanup() {
  if [ "$service_started" = 1 ]; then
    timeout 60 "$bin/tt35-install" stop --digit 3 > /dev/null 2>&1 || true
  fi
  for p in $sim $xvfb; do
    kill "$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
}
trap cleanup EXIT

# The virtual display: Xvfb picks a free display number and writes it to the descriptor; it stays
# up between clients (each naming of a page starts and ends a Qt application).
display_file="$root/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$display_file" > "$root/xvfb.out" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  sleep 0.05
done
[ -s "$display_file" ] || { echo "panel-screenshots: the virtual display did not start" >&2; cat "$root/xvfb.out" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$bin/tt35-engine-sim" --root "$root" --serial "$serial" > "$root/engine-sim.out" 2>&1 &
sim=$!
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  sleep 0.05
done
[ -S "$socket" ] || { echo "panel-screenshots: the simulated scanner did not start" >&2; exit 1; }

echo "Installing the scanner instance and starting its service:"
timeout 180 "$bin/tt35-install" install --serial "$serial" --digit 3 > "$root/install.out"
timeout 60 "$bin/tt35-install" start --digit 3 > "$root/start.out"
service_started=1
# The panel library beside the other deliverables, as the driver package places it.
cp "$bin/TT35QT.dll" "$root/drive_c/Program Files/Zendrel/TT35/TT35QT.dll"

# The classes the service's registration writes into the device key: the hardware abstraction of the
# service copy with digit 3 (HAL_CLSID) and the in-process server a host creates (INPROC_CLSID).
hal_clsid="{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}"
inproc_clsid="{185A285F-8513-4699-AEDA-20F5D9E71C16}"

for pair in en:en_US de:de_DE cn:zh_CN; do
  lang="${pair%%:*}"
  locale="${pair#*:}.UTF-8"
  echo "Pages in $locale:"
  LANG="$locale" LC_ALL="" LANGUAGE="" timeout 120 "$bin/tt35_sheethost" \
    --library 'C:\Program Files\Zendrel\TT35\TT35QT.dll' --report "$root/sheet-$lang.txt" \
    --object-clsid "$inproc_clsid" --hal-clsid "$hal_clsid" --screenshot "$out/sheet-$lang" > "$root/sheet-$lang.out" 2>&1 ||
    { echo "panel-screenshots: the property-sheet host failed" >&2; cat "$root/sheet-$lang.txt" >&2; exit 1; }
  LANG="$locale" LC_ALL="" LANGUAGE="" timeout 120 "$bin/tt35_confighost" \
    --library "$root/drive_c/Program Files/Zendrel/TT35/TT35QT.dll" --report "$root/config-$lang.txt" \
    --object-clsid "$inproc_clsid" --hal-clsid "$hal_clsid" --screenshot "$out/config-$lang.png" \
    > "$root/config-$lang.out" 2>&1 ||
    { echo "panel-screenshots: the configuration host failed" >&2; cat "$root/config-$lang.txt" >&2; exit 1; }
  grep -q "screenshot saved" "$root/config-$lang.txt" ||
    { echo "panel-screenshots: no picture of the configuration panel" >&2; cat "$root/config-$lang.txt" >&2; exit 1; }
  [ "$(grep -c ' saved$' "$root/sheet-$lang.txt")" = 3 ] ||
    { echo "panel-screenshots: not every page was pictured" >&2; cat "$root/sheet-$lang.txt" >&2; exit 1; }
done

timeout 60 "$bin/tt35-install" stop --digit 3 > /dev/null
service_started=0
echo "Pictures of the panel (sheet-<language>-<page>.png: 0 device settings, 1 driver settings,"
echo "2 hardware image processing; config-<language>.png: the configuration panel):"
ls -1 "$out"/*.png
