#!/usr/bin/env bash
# Release build of the library, then every peer comparison in one run (ratios only).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! /usr/bin/python3 -c "import numpy, scipy, sklearn" 2>/dev/null; then
  apt-get install -y python3-numpy python3-scipy python3-sklearn >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMIRTOLAN_BUILD_BENCH=ON \
  -DMIRTOLAN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" \
  --target mirtolan bootstrap_bench multiclass_bench oob_bench >/dev/null
exec /usr/bin/python3 bench/peers.py "$@"
