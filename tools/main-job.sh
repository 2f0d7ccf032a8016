#!/usr/bin/env bash
# Builds the library and runs the main job on its built-in data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target mirtolan_demo
./build/mirtolan_demo "$@"
