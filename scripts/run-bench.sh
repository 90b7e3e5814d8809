#!/usr/bin/env bash
# Runs every benchmark of a release build, then prints the table of bench/figures.txt and writes
# it to docs/bench.md.
# Usage: scripts/run-bench.sh [BUILD_DIR]   (default build/release)
# BENCH_REPETITIONS (default 5): samples of each figure; BENCH_FILTER: a --benchmark_filter.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
repetitions=${BENCH_REPETITIONS:-5}
results="$build/bench-results"
table_tool="$build/bench/table/kestrova-bench-table"
status=0
started=$(date +%s)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
rm -rf "$results"
mkdir -p "$results"

# A benchmark must end what it started and remove its folders: each runs with a temporary
# folder of its own, which is checked for processes and files left behind.
check_left_behind() {
  local name=$1 tmp=$2 pids
  pids=$(pgrep -f -- "$tmp" || true)
  if [[ -n $pids ]]; then
    echo "!! $name left processes behind: $(echo $pids)" >&2
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    status=1
  fi
  if [[ -n $(ls -A "$tmp") ]]; then
    echo "!! $name left files behind: $(ls -A "$tmp" | head -5 | tr '\n' ' ')" >&2
    status=1
  fi
  rm -rf "$tmp"
}

while IFS= read -r bench; do
  name=$(basename "$bench")
  echo "== $name (trace: $results/$name.log)"
  tmp=$(mktemp -d)
  runtime=$(mktemp -d)  # Qt makes one in the temporary folder when none is set
  TMPDIR=$tmp XDG_RUNTIME_DIR=$runtime "$bench" --benchmark_counters_tabular=true --benchmark_display_aggregates_only=true \
    --benchmark_repetitions="$repetitions" \
    ${BENCH_FILTER:+--benchmark_filter="$BENCH_FILTER"} \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json \
    2>"$results/$name.log" || { echo "!! $name failed: see $results/$name.log" >&2; status=1; }
  check_left_behind "$name" "$tmp"
  rm -rf "$runtime"
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x | sort)

seconds=$(( $(date +%s) - started ))
table=$("$table_tool" bench/figures.txt "$results") || status=1
{
  echo "# Benchmarks"
  echo
  echo "The table of the latest \`make bench\` (scripts/run-bench.sh); bench/figures.txt says where"
  echo "each figure comes from. Kestrova's figure is the min / median / max of $repetitions"
  echo "repetitions (one sample where a benchmark runs once); the ratio is its median over the"
  echo "reference's median, taken in the same run."
  echo
  echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(git rev-parse --short HEAD 2>/dev/null || echo '?'),"
  echo "$(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end, ${seconds} s in all."
  echo
  echo "$table"
} > docs/bench.md
echo
echo "$table"
echo
echo "All benchmarks: ${seconds} s. Table written to docs/bench.md."
exit $status
