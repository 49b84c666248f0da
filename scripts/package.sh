#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds the Debian package of NOVIK (novik_VERSION_ARCH.deb) from a
# build tree (build/ by default), with CPack over the files `cmake --install` places, and prints
# its path as the last line. The tree is configured and built first where needed; it must have
# the window program and no sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
dir=${1:-build}
scripts/build.sh "$dir"
if [ ! -f "$dir/CPackConfig.cmake" ]; then
  echo "package: $dir makes no package: it needs NOVIK_GUI=ON and no NOVIK_SANITIZE" >&2
  exit 1
fi
rm -rf "$dir/package"
# CPack's own lines (staging, dpkg-shlibdeps) go to standard error; the path is the result.
cpack --config "$dir/CPackConfig.cmake" >&2
shopt -s nullglob
debs=("$dir"/package/novik_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "package: expected one novik_*.deb in $dir/package, found ${#debs[@]}" >&2
  exit 1
fi
echo "${debs[0]}"
