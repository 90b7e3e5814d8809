#!/usr/bin/env bash
# Writes a screenshot of the main window with the demo tags (offscreen, no display needed).
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
out=${2:-build/screenshot.png}
source scripts/demo-stick.sh
mkdir -p "$(dirname "$out")"
"$build/ui/main/kestrova-screenshot" "$work/demo.data" "$out" 14 2>/dev/null
echo "$out"
