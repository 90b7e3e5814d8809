#!/usr/bin/env bash
# Writes a screenshot of the main window with the demo tags (offscreen, no display needed).
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
out=${2:-docs/screenshot.png}
work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
"$build/sim/kestrova-sim" --dir "$work/sim" --scenario sim/scenarios/demo.json >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
cp sim/scenarios/demo.data "$work/demo.data"
mkdir -p "$(dirname "$out")" "$work/run" && chmod 700 "$work/run"
XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  KESTROVA_SIM_DIR="$work/sim" QT_QPA_PLATFORM=offscreen \
  "$build/ui/main/kestrova-screenshot" "$work/demo.data" "$out" 14 2>/dev/null
echo "$out"
