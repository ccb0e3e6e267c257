#!/usr/bin/env bash
# Sets up, builds, and runs the system's main job as far as it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
exec bash scripts/demo.sh build/release
