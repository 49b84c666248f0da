#!/usr/bin/env bash
# Builds and starts NOVIK. Arguments go to the program. Without arguments it uses the serial
# device when one is attached, and otherwise attaches the built-in ZUN-48 simulator, so every
# procedure can be tried without a device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  shopt -s nullglob
  ports=(/dev/ttyUSB* /dev/ttyACM*)
  # No adapter, and no port pointed at a device by a NOVIK_COM<n> variable.
  if [ ${#ports[@]} -eq 0 ] && [ -z "$(compgen -v NOVIK_COM || true)" ]; then
    echo "run: no USB serial adapter found; starting with the simulated ZUN-48 (--simulate ZUN-48)."
    echo "     (To use a built-in serial port instead: build/gui/novik)"
    args=(--simulate ZUN-48)
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found. To run the window program on a virtual display:"
  echo "  xvfb-run -a -s '-screen 0 1024x768x24' build/gui/novik ${args[*]}"
  echo "The same procedures without a window: build/cli/novik-cli --help"
  echo "For now, novik-cli looks for the device:"
  cli_args=()
  [ "${args[0]:-}" = "--simulate" ] && cli_args=("${args[@]:0:2}")
  exec build/cli/novik-cli "${cli_args[@]}" identify
fi
exec build/gui/novik "${args[@]}"
