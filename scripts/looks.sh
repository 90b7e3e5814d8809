#!/usr/bin/env bash
# Renders every window and dialog on the demo stick to PNG files (offscreen, no display needed).
# Usage: scripts/looks.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
out=${2:-build/looks}
work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
"$build/sim/kestrova-sim" --dir "$work/sim" --scenario sim/scenarios/demo.json >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
cp sim/scenarios/demo.data "$work/demo.data"
mkdir -p "$out" "$work/run" && chmod 700 "$work/run"
XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  KESTROVA_SIM_DIR="$work/sim" QT_QPA_PLATFORM=offscreen \
  "$build/ui/main/kestrova-looks" "$work/demo.data" "$out" 2>&1 | grep -E "^(wrote|could not|  )"
echo "$out"
