#!/usr/bin/env bash
# Release build of the library, then every peer comparison in one run (ratios only).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! /usr/bin/python3 -c "import numpy, scipy, sklearn" 2>/dev/null; then
  apt-get install -y python3-numpy python3-scipy python3-sklearn >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMIRTOLAN_BUILD_BENCH=ON \
  -DMIRTOLAN_BUILD_TESTS=OFF >/dev/null
if [ ! -f /usr/include/nanoflann.hpp ]; then
  apt-get install -y libnanoflann-dev >/dev/null || echo "libnanoflann-dev missing: no nanoflann rows"
fi
targets="mirtolan bootstrap_bench multiclass_bench oob_bench"
if [ -f /usr/include/nanoflann.hpp ]; then targets="$targets peer_search_bench ties_bench"; fi
cmake -S . -B build-bench >/dev/null  # finds nanoflann.hpp if it was just installed
# shellcheck disable=SC2086
cmake --build build-bench -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target $targets >/dev/null
exec /usr/bin/python3 bench/peers.py "$@"
