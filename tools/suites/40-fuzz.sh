#!/usr/bin/env bash
# Fuzzes every export for about a minute (clang-14 libFuzzer with ASan + UBSan), starting from the
# seed corpus in fuzz/corpus (copied, so the repository is never written). Any crash, sanitizer
# report, slow input or wrong status fails the suite. MIRTOLAN_FUZZ_SECONDS overrides the time.
set -euo pipefail
cd "$(dirname "$0")/../.."
MIRTOLAN_EXTRA_PACKAGES="clang-14 libclang-rt-14-dev" bash tools/setup.sh
bash fuzz/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work/"
seconds=${MIRTOLAN_FUZZ_SECONDS:-60}
build-fuzz/fuzz_exports -runs=0 fuzz/corpus 2>&1 | tail -1
build-fuzz/fuzz_exports -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work" >"$work/log" 2>&1 || {
  tail -50 "$work/log"
  for a in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
    [ -e "$a" ] && echo "artifact: $(basename "$a") = $(od -An -tx1 "$a" | tr -d ' \n')"
  done
  exit 1
}
grep -E '^stat::number_of_executed_units|^Done' "$work/log"
echo "fuzz corpus: $(ls "$work" | grep -vc '^log$') inputs after the run (seed corpus: $(ls fuzz/corpus | wc -l))"
