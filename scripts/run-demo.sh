#!/usr/bin/env bash
# Starts Kestrova on the simulated stick (sim/scenarios/demo.json) with a demo data file of its
# own, signed in to a local stand-in of the online service (skyledger-dev, with a demo account)
# and its chat server (ngircd on loopback). Closing the window stops everything this started.
# The program keeps its settings, autostart entry and launcher copy in the demo's own folder, so
# nothing reaches the real desktop; its trace goes to the log file named at the start.
# Usage: scripts/run-demo.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
program="$build/app/kestrova"
sim="$build/sim/kestrova-sim"
service="$build/tools/skyledger-dev/skyledger-dev"
for tool in "$program" "$sim" "$service"; do
  [ -x "$tool" ] || { echo "build first: $tool" >&2; exit 1; }
done

runtime=${XDG_RUNTIME_DIR:-}
[ -n "$runtime" ] && [ -d "$runtime" ] && [ -w "$runtime" ] || runtime=${TMPDIR:-/tmp}
work=$(mktemp -d "$runtime/kestrova-demo.XXXXXX")
pids=()

# The demo's data file and settings live on between runs, so what you change in the demo stays.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
demo_home="$data_home/kestrova-demo"
demo_data="$demo_home/Kestrova.demo.data"
if [ ! -f "$demo_data" ]; then
  mkdir -p "$demo_home"
  cp sim/scenarios/demo.data "$demo_data"
fi
mkdir -p "$demo_home/config" "$demo_home/data"
chmod 700 "$demo_home/config" "$demo_home/data"
trace_log="$demo_home/kestrova-trace.log"

# "Open Automatically" in the demo starts a launcher from the demo's copy of the program; it is
# ended with the demo. Running copies are found by their instance sockets (kestrova-PID.sock).
stop_demo_launchers() {
  local copy folder socket pid
  copy="$demo_home/data/Dunmarrow/$(basename "$program")"
  for folder in "${XDG_RUNTIME_DIR:-}/KestrovaInstances" "${TMPDIR:-/tmp}/kestrova-$(id -u)/KestrovaInstances"; do
    [ -d "$folder" ] || continue
    for socket in "$folder"/kestrova-*.sock; do
      [ -S "$socket" ] || continue
      pid=${socket##*/kestrova-}
      pid=${pid%%[-.]*}
      [[ $pid =~ ^[0-9]+$ ]] || continue
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$copy" ] && kill "$pid" 2>/dev/null || true
    done
  done
}

program_pid=
cleanup() {
  # The program first, so it still reaches the service and the stick while it closes.
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_demo_launchers
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until FILE holds a line matching PATTERN while process PID lives.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3
  for _ in $(seq 150); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The chat server, on the first free port from 16667 on.
irc_port=
if command -v ngircd >/dev/null 2>&1 || [ -x /usr/sbin/ngircd ]; then
  export PATH="$PATH:/usr/sbin"
  for port in $(seq 16667 16690); do
    tools/skyledger-dev/run-ngircd.sh "$work/irc" "$port" >"$work/irc.log" 2>&1 &
    pid=$!
    if wait_for_line "$work/irc.log" "Now listening on" "$pid"; then
      pids+=("$pid")
      irc_port=$port
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
fi
[ -n "$irc_port" ] && echo "Chat server: 127.0.0.1:$irc_port" || echo "No chat server: remote commands are off."

# The stand-in online service with the demo account; it picks a free port and says which.
service_args=(--port 0 --db "$data_home/kestrova-demo/skyledger-dev.sqlite"
              --seed-account demo@example.com demo-password --pbkdf2-iterations 20000)
if [ -n "$irc_port" ]; then
  service_args+=(--irc-host 127.0.0.1 --irc-port "$irc_port")
else
  service_args+=(--no-relay)
fi
"$service" "${service_args[@]}" >"$work/service.log" 2>&1 &
pids+=($!)
if wait_for_line "$work/service.log" "listening on" "${pids[-1]}"; then
  service_url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/service.log" | head -n 1)
  export KESTROVA_SERVICE_URL="$service_url"
  echo "Online service: $service_url (open it in a browser to command the tags remotely)"
else
  echo "The stand-in online service did not start; see $work/service.log" >&2
fi

# The simulator says "ready" once its device files exist.
"$sim" --dir "$work/sim" --scenario sim/scenarios/demo.json >"$work/sim.out" &
pids+=($!)
wait_for_line "$work/sim.out" '^ready' "${pids[-1]}" || { echo "the simulator did not start" >&2; exit 1; }
echo "Simulated stick: $work/sim/stick0.hid"
echo "  move a tag: $sim ctl --dir $work/sim '{\"cmd\":\"move\",\"tag\":\"bike\"}'"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running without a window (QT_QPA_PLATFORM=offscreen). Stop with Ctrl+C."
  export QT_QPA_PLATFORM=offscreen
fi
echo "Data file: $demo_data"
echo "Trace: $trace_log"
# In the background, so that a signal to this script reaches the program too (cleanup).
KESTROVA_SIM_DIR="$work/sim" XDG_CONFIG_HOME="$demo_home/config" XDG_DATA_HOME="$demo_home/data" \
  "$program" --trace /Data "$demo_data" 2>"$trace_log" &
program_pid=$!
code=0
wait "$program_pid" || code=$?
program_pid=
if [ "$code" -ne 0 ]; then
  echo "Kestrova ended with exit code $code; see $trace_log" >&2
  exit "$code"
fi
