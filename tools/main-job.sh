#!/usr/bin/env bash
# Builds the library, then runs the main job: the exact leave-p-out risk curve of the kNN classifier
# on the built-in data (or on a CSV file: tools/main-job.sh data.csv column), printed as a table with
# the best k, and plotted to build/risk_curve.png (--out FILE to change it).
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
cd "$(dirname "$0")/.."
MIRTOLAN_EXTRA_PACKAGES="python3-numpy python3-matplotlib ${MIRTOLAN_EXTRA_PACKAGES:-}" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target mirtolan >/dev/null
# Debian's numpy and matplotlib belong to /usr/bin/python3, whatever python3 comes first on PATH.
PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}" exec /usr/bin/python3 -m mirtolan.main_job "$@"
