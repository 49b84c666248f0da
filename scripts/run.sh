#!/usr/bin/env bash
# Builds and starts NOVIK. Without arguments it attaches the built-in ZUN-48 simulator,
# so every procedure can be tried without a device. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--simulate ZUN-48)
if [ -x build/gui/novik ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found. To run the window program on a virtual display:"
    echo "  xvfb-run -s '-screen 0 1024x768x24' build/gui/novik ${args[*]}"
    echo "The same procedures without a window: build/cli/novik-cli --help"
    exit 1
  fi
  exec build/gui/novik "${args[@]}"
fi
exec build/cli/novik-cli "${args[@]}" identify
