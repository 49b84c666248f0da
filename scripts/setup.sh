#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need,
# skipping those already installed. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libwxgtk3.2-dev libx11-dev
  xvfb xauth xdotool imagemagick python3-serial strace weston appstream dbus-daemon
  # The header of the system's bus library (sd-bus): the sleep inhibitor's calls and the tests'
  # fake login manager are checked against it.
  libsystemd-dev
  # The Debian package (scripts/package.sh) and its check: dpkg-shlibdeps and file work out its
  # Depends; the desktop entry's validator and lintian check what it holds.
  dpkg-dev file desktop-file-utils lintian
  # The click benchmark (bench/run --only gui-click) drives the window through XTest.
  libxtst6
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
