#!/usr/bin/env bash
# The Python front-end: pytest over python/tests against the freshly built libmirtolan.so, with
# Debian's numpy, pytest, matplotlib, scikit-learn, pandas and distributed (the Dask driver's
# LocalCluster test); they belong to /usr/bin/python3. Then the main job once, run from outside
# the repository as a user would.
set -euo pipefail
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 8 ] && jobs=8  # shared machines: at most 8
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="python3-numpy python3-pytest python3-matplotlib python3-sklearn python3-pandas python3-distributed" bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target mirtolan >/dev/null
export MIRTOLAN_LIBRARY="$PWD/build/libmirtolan.so"
PYTHONPATH="$PWD/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
# The README's first command, end to end, from another directory with a relative --out: the table,
# and a PNG that is really there, beside the caller.
root=$PWD
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && bash "$root/tools/main-job.sh" --out plots/risk_curve.png >table.txt)
grep -q "best k" "$out/table.txt"
head -c 8 "$out/plots/risk_curve.png" | od -An -c | grep -q "P   N   G"
echo "main job: table and PNG written"
