#!/usr/bin/env bash
# Starts Kestrova on the simulated stick (sim/scenarios/demo.json) with a demo data file of its
# own. Closing the window stops everything this script started.
# Usage: scripts/run-demo.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
program="$build/app/kestrova"
sim="$build/sim/kestrova-sim"
[ -x "$program" ] && [ -x "$sim" ] || { echo "build first: $program, $sim" >&2; exit 1; }

runtime=${XDG_RUNTIME_DIR:-}
[ -n "$runtime" ] && [ -d "$runtime" ] && [ -w "$runtime" ] || runtime=${TMPDIR:-/tmp}
work=$(mktemp -d "$runtime/kestrova-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The demo's data file lives on between runs, so what you change in the demo stays.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
demo_data="$data_home/kestrova-demo/Kestrova.demo.data"
if [ ! -f "$demo_data" ]; then
  mkdir -p "$(dirname "$demo_data")"
  cp sim/scenarios/demo.data "$demo_data"
fi

# The simulator says "ready" once its device files exist.
"$sim" --dir "$work/sim" --scenario sim/scenarios/demo.json >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^ready' "$work/sim.out" 2>/dev/null && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
echo "Simulated stick: $work/sim/stick0.hid (control socket $work/sim/stick0.ctl)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running without a window (QT_QPA_PLATFORM=offscreen). Stop with Ctrl+C."
  export QT_QPA_PLATFORM=offscreen
fi
echo "Data file: $demo_data"
KESTROVA_SIM_DIR="$work/sim" "$program" /Data "$demo_data"
