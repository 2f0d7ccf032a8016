#!/usr/bin/env bash
# A real host: Python threads calling every export through ctypes at once (ctypes releases the GIL),
# each result compared bit for bit with the single-threaded one. Debian's own Python, no modules.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRTOLAN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" --target mirtolan
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tests/host/python_threads.py build/libmirtolan.so
