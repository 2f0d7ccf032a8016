#!/usr/bin/env bash
# Builds the library and runs every test suite, in order: each tools/suites/NN-*.sh in turn.
# This is what CI runs. Set MIRTOLAN_SUITES="10-unit 60-python" to run only some of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
for suite in tools/suites/[0-9][0-9]-*.sh; do
  name=$(basename "$suite" .sh)
  if [ -n "${MIRTOLAN_SUITES:-}" ] && [[ " $MIRTOLAN_SUITES " != *" $name "* ]]; then continue; fi
  echo "=== $name"
  start=$(date +%s)
  bash "$suite"
  echo "=== $name passed in $(( $(date +%s) - start )) s"
done
