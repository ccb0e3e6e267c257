#!/usr/bin/env bash
# Scans your own pictures through the whole system, as a scanner would scan printed pages:
#   bash scripts/scan.sh OUT page1.png [page2.jpg ...] [--fit] [--picture-dpi N] [front-end options]
# Builds when the programs are missing, plugs a simulated scanner into the machine root when none
# runs, puts one sheet per picture into the feeder (with --duplex, two pictures per sheet: front,
# back), installs the scanner instance, starts its service and runs the front end into OUT. A
# picture the scanner cannot read is named with the reason before any sheet moves. Whatever it
# started (the scanner, the service) it stops again. PNG, JPEG and PNM pictures are taken at their
# own scale (else 300 dpi; --picture-dpi N gives another); a picture larger than the largest sheet
# (8.5 x 14 in) is named with what a scan cuts, and --fit scales it down to that sheet. The front
# end's options are listed by `build/release/bin/tt35-frontend --help`. The build folder is
# build/release (TT35_BUILD names another).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${TT35_BUILD:-$repo/build/release}"
bin="$build/bin"
serial=TT35A00001

usage() {
  echo "usage: bash scripts/scan.sh OUT page1.png [page2.jpg ...] [--fit] [--picture-dpi N] [front-end options]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
out=$1
shift
pages=()
while [ $# -gt 0 ] && [[ $1 != -* ]]; do
  pages+=("$1")
  shift
done
if [ ${#pages[@]} = 0 ]; then
  [ $# -gt 0 ] && echo "scan: no picture before the option $1: the pictures come first, the front end's options after them" >&2
  usage
fi
# The options about the pictures are this script's; every other one is the front end's.
options=()
load_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --fit) load_options+=(fit) ;;
    --picture-dpi | --picture-dpi=*)
      if [ "$1" = --picture-dpi ]; then
        [ $# -ge 2 ] || { echo "scan: the option --picture-dpi needs a value" >&2; exit 2; }
        value=$2
        shift
      else
        value=${1#--picture-dpi=}
      fi
      [[ $value =~ ^[0-9]+$ ]] && [ "$value" -ge 10 ] && [ "$value" -le 10000 ] ||
        { echo "scan: no picture scale: $value (--picture-dpi takes 10 to 10000 dots per inch)" >&2; exit 2; }
      load_options+=("dpi=$value") ;;
    *) options+=("$1") ;;
  esac
  shift
done
for page in "${pages[@]}"; do
  [ -f "$page" ] || { echo "scan: no picture $page" >&2; exit 2; }
done
duplex=0
for option in "${options[@]}"; do
  [ "$option" = --duplex ] && duplex=1
done
# One picture a sheet unless asked for both sides.
[ $duplex = 1 ] || options=(--simplex "${options[@]}")

if [ ! -x "$bin/tt35-frontend" ] || [ ! -x "$bin/tt35-install" ] || [ ! -x "$bin/tt35-engine-sim" ]; then
  echo "scan: building the system into $build (once)"
  bash "$repo/scripts/install-deps.sh"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)"
fi

work="$(mktemp -d)"
sim=
service_started=0
finish() {
  if [ "$service_started" = 1 ]; then
    "$bin/tt35-install" stop > /dev/null || echo "scan: the service did not stop; stop it with $bin/tt35-install stop" >&2
  fi
  if [ -n "$sim" ]; then
    kill "$sim" 2> /dev/null || true
    wait "$sim" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

simctl() { "$bin/tt35-engine-simctl" --serial "$serial" "$@"; }

# The simulated scanner, started here when none answers.
if ! simctl state > /dev/null 2>&1; then
  "$bin/tt35-engine-sim" --serial "$serial" > "$work/engine-sim.out" 2>&1 &
  sim=$!
  for _ in $(seq 1 200); do
    simctl state > /dev/null 2>&1 && break
    kill -0 "$sim" 2> /dev/null || { cat "$work/engine-sim.out" >&2; sim=; exit 1; }
    sleep 0.05
  done
  simctl state > /dev/null 2>&1 || { echo "scan: the simulated scanner did not start" >&2; exit 1; }
fi

# The feeder holds the pictures and nothing else; a picture the scanner cannot read is named before
# anything else starts. The scanner reads files by path, without blanks: it is given links.
simctl clear-tray > /dev/null
links=()
picture() {  # the i-th picture under a name without blanks
  local name ext
  name="$(basename "${pages[$1]}")"
  ext="${name##*.}"
  ln -s "$(realpath "${pages[$1]}")" "$work/page-$1.$ext"
  links[$1]="$work/page-$1.$ext"
}
# The simulator's words about a link, said of the user's own file.
own_words() {
  local text=$1 j
  text=${text#tt35-engine-simctl: }
  text=${text#warning: }
  for j in "${!links[@]}"; do
    text=${text//"${links[$j]}"/"${pages[$j]}"}
  done
  echo "$text"
}
i=0
while [ $i -lt ${#pages[@]} ]; do
  picture $i
  sheet=("front=${links[$i]}")
  if [ $duplex = 1 ] && [ $((i + 1)) -lt ${#pages[@]} ]; then
    i=$((i + 1))
    picture $i
    sheet+=("back=${links[$i]}")
  fi
  i=$((i + 1))
  if ! said="$(simctl load 1 "${sheet[@]}" "${load_options[@]}" 2>&1 > /dev/null)"; then
    echo "scan: $(own_words "$said")" >&2
    simctl clear-tray > /dev/null 2>&1 || true
    exit 1
  fi
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    text="$(own_words "$line")"
    # The simulator's way on, in this script's options.
    [[ $text == *" (fit scales it down"* ]] &&
      text="${text%% (fit scales it down*} (--fit scales it down to that sheet, --picture-dpi N gives its scale)"
    echo "scan: warning: $text" >&2
  done <<< "$said"
done

# Installing again is harmless: a running service is stopped for it and started again.
installed="$("$bin/tt35-install" install --serial "$serial")" || exit 1
if [[ $installed != *"runs again"* ]]; then
  "$bin/tt35-install" start > /dev/null || exit 1
  service_started=1
fi

status=0
"$bin/tt35-frontend" "$out" "${options[@]}" || status=$?
exit $status
