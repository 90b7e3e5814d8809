#!/usr/bin/env bash
# Renders every window and dialog on the demo stick to PNG files (offscreen, no display needed).
# Usage: scripts/looks.sh [--docs] [BUILD_DIR] [OUT_DIR]
# With --docs the pictures the README and docs/ show are copied into docs/ as well.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=
if [ "${1:-}" = --docs ]; then docs=1; shift; fi
build=${1:-build/dev}
out=${2:-build/looks}
source scripts/demo-stick.sh
mkdir -p "$out"
"$build/ui/main/kestrova-looks" "$work/demo.data" "$out" 2>&1 | grep -E "^(wrote|could not|  )"
if [ -n "$docs" ]; then
  for name in main main-dark menu-Garage-Door menu-beep-Garage-Door basic-options \
              motion-options-Garage-Door motion-options-Bike wizard-1-welcome wizard-2-found \
              wizard-3-naming migrate; do
    cp "$out/$name.png" docs/
  done
  echo docs
fi
echo "$out"
