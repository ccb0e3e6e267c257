#!/usr/bin/env bash
# Makes the README's pictures under docs/ from what the run command wrote: both sides of the sample
# document as scanned through the service, and a screen the service sent to the scanner's display. Runs the demo first when its pictures are not there.
#   bash scripts/readme-pictures.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
bin="$build/bin"
if [ ! -f "$build/demo-frontend/page-001-front.jpg" ] || [ ! -f "$build/demo-screens/screen-4001.png" ]; then
  bash scripts/demo.sh "$build"
fi
mkdir -p docs
for side in front back; do
  "$bin/tt35-thumbnail" "$build/demo-frontend/page-001-$side.jpg" "docs/sample-scanned-$side.png" 400
done
"$bin/tt35-thumbnail" "$build/demo-screens/screen-4001.png" docs/display-screen.png 0 2
ls -l docs/*.png
