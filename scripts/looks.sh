#!/usr/bin/env bash
# Renders every window and dialog on the demo stick to PNG files (offscreen, no display needed).
# Usage: scripts/looks.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
out=${2:-build/looks}
source scripts/demo-stick.sh
mkdir -p "$out"
"$build/ui/main/kestrova-looks" "$work/demo.data" "$out" 2>&1 | grep -E "^(wrote|could not|  )"
echo "$out"
