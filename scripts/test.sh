#!/bin/sh
# Builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer,
# then the Windows build's suites, the installer and zol-server.exe against
# the simulator under Wine (the simulator of the asan build).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-browser-deps.sh

# Three builds and two Wine prefixes take about 14 GB: say so before a full
# disk fails a test far from its cause.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt 14000000 ]; then
  echo "test.sh: only $((free_kb / 1048576)) GB free here; the builds and the Wine prefixes need about 14 GB" >&2
fi

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

# The Windows leg: libsodium comes from a cache outside the build tree, the
# Wine prefixes are made once in build-windows.
cmake --preset windows -DZOL_LINUX_SIM="$(pwd)/build-asan/bin/zol-sim"
cmake --build --preset windows
ctest --preset windows
