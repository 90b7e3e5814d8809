# Sourced by the offscreen render scripts: starts the simulator with the demo tags in a private
# folder, copies the demo data file there and exports the environment that points the program at
# both. Stops the simulator and removes the folder on exit. Needs $build; sets $work.
work=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
"$build/sim/kestrova-sim" --dir "$work/sim" --scenario sim/scenarios/demo.json >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
cp sim/scenarios/demo.data "$work/demo.data"
mkdir -p "$work/run" && chmod 700 "$work/run"
# The offscreen screen is a 1280x800 laptop desktop rather than the platform's 800x600.
cat >"$work/screen.json" <<'JSON'
{"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  KESTROVA_SIM_DIR="$work/sim" QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json"
