#!/usr/bin/env bash
# Builds the library, then runs the main job: the exact leave-p-out risk curve of the kNN classifier
# on the built-in data (or on a CSV file with any number of classes: tools/main-job.sh data.csv
# column, e.g. data/iris.csv Species), printed as a table with the best k, and plotted to the
# repository's build/risk_curve.png (--out FILE to change it).
# It runs from any directory: the CSV file and --out are taken from the caller's directory.
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
root=$(cd "$(dirname "$0")/.." && pwd)
MIRTOLAN_EXTRA_PACKAGES="python3-numpy python3-matplotlib ${MIRTOLAN_EXTRA_PACKAGES:-}" bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs" --target mirtolan >/dev/null
# Debian's numpy and matplotlib belong to /usr/bin/python3, whatever python3 comes first on PATH.
PYTHONPATH="$root/python${PYTHONPATH:+:$PYTHONPATH}" exec /usr/bin/python3 -m mirtolan.main_job "$@"
