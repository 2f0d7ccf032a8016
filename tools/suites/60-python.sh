#!/usr/bin/env bash
# The Python front-end: pytest over python/tests against the freshly built libmirtolan.so, with
# Debian's numpy, pytest and matplotlib (they belong to /usr/bin/python3), then the main job once.
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="python3-numpy python3-pytest python3-matplotlib" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target mirtolan >/dev/null
export MIRTOLAN_LIBRARY="$PWD/build/libmirtolan.so"
PYTHONPATH="$PWD/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
# The README's first command, end to end: the table, and a PNG that is really there.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash tools/main-job.sh --out "$out/risk_curve.png" >"$out/table.txt"
grep -q "best k" "$out/table.txt"
head -c 8 "$out/risk_curve.png" | od -An -c | grep -q "P   N   G"
echo "main job: table and PNG written"
