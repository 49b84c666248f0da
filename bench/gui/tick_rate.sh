#!/usr/bin/env bash
# Prints the time from start to the view's first tick and the number of ticks the window's
# 10 ms timer delivers per second, with a simulated ZUN-48 attached: over the whole run, and over
# 30 s after the device was found (the search blocks a tick for up to 1 s by design).
# Usage: bench/gui/tick_rate.sh [path/to/novik] [seconds]
set -euo pipefail
exe=${1:-build/gui/novik}
seconds=${2:-30}
exe=$(realpath "$exe")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'COM1' > ZUN.INI
XDG_CONFIG_HOME="$dir/config" GSETTINGS_BACKEND=memory NOVIK_TICK_REPORT="$seconds" \
  xvfb-run -a -s '-screen 0 1024x768x24' "$exe" --simulate ZUN-48 2>&1 |
  grep -E 'first tick|ticks per second'
