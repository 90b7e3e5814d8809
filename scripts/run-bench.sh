#!/usr/bin/env bash
# Runs every benchmark of a release build and prints each program's figures.
# Usage: scripts/run-bench.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
status=0
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true || status=1
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)
exit $status
