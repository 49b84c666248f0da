#!/bin/sh
# under_weston.sh COMMAND...: runs COMMAND in a Wayland session of its own, a headless weston
# (with its screenshooter allowed), and no X display. Exits with COMMAND's status.
set -eu
runtime=$(mktemp -d /tmp/novik-weston-XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --use-pixman --debug --socket=novik-test \
  --width=1024 --height=768 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
# The socket appears once weston listens; give up after ten seconds.
tries=0
while [ ! -S "$runtime/novik-test" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$weston" 2>/dev/null; then
    echo "under_weston.sh: weston did not start" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  sleep 0.1
done
status=0
env -u DISPLAY WAYLAND_DISPLAY=novik-test GDK_BACKEND=wayland "$@" || status=$?
kill "$weston" 2>/dev/null || true
wait "$weston" 2>/dev/null || true
rm -rf "$runtime"
exit "$status"
