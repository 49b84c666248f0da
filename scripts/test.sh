#!/usr/bin/env bash
# Runs every test: the normal build, then the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded parts (driver, simulator) and the fault suite
# (the whole program against the simulator) under ThreadSanitizer.
# Installs what is missing first, so it works on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
echo "== formatting"
# Every C++ file as the repository's .clang-format has it; a file that is not fails the run.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== texts"
# Each text of tests/support/Texts.h once in the program and nowhere else under tests/.
scripts/check-texts.sh

echo "== metainfo"
# The AppStream metainfo as software centres read it; no network: nothing is fetched.
appstreamcli validate --no-net --pedantic packaging/*.metainfo.xml

echo "== normal build"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package"
# Made from the normal build and checked without installing it on this machine.
deb=$(scripts/package.sh build | tail -n 1)
scripts/check-package.sh build "$deb"

echo "== address + undefined sanitizers"
scripts/build.sh build-asan -DNOVIK_SANITIZE=address -DNOVIK_GUI=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gui

echo "== thread sanitizer (driver, simulator, fault suite)"
scripts/build.sh build-tsan -DNOVIK_SANITIZE=thread -DNOVIK_GUI=OFF
# ThreadSanitizer cannot map its shadow memory with the kernel's larger address-space
# randomisation; setarch -R runs the tests without it.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L 'tsan|faults'
