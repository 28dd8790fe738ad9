#!/bin/sh
# Fuzzes the reader of MQTT commands (core/mqtt_command) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/fuzz-mqtt.sh [seconds]   (default 180)
# Builds with clang in its own folder, build-fuzz-mqtt, as scripts/fuzz-ini.sh does.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-180}
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S . -B build-fuzz-mqtt -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOL_BUILD_APP=OFF -DZOL_MQTT_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C build-fuzz-mqtt -j2 mqtt_command_fuzzer
CORPUS=build-fuzz-mqtt/mqtt-corpus
mkdir -p "$CORPUS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
build-fuzz-mqtt/bin/mqtt_command_fuzzer "$CORPUS" tests/core/fuzz/mqtt-corpus \
  -max_total_time="$SECONDS_TO_RUN" -max_len=5000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
