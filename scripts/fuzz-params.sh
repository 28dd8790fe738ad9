#!/bin/sh
# Fuzzes the parameter file reader (core/json_reader, core/parameter_file_reader)
# and what takes an accepted file (writing it back, the differences) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/fuzz-params.sh [seconds]   (default 180)
# Builds with clang in its own folder, build-fuzz-params; the normal build needs no clang.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-180}
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S . -B build-fuzz-params -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOL_BUILD_APP=OFF -DZOL_PARAMS_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C build-fuzz-params -j2 parameter_file_fuzzer
CORPUS=build-fuzz-params/params-corpus
mkdir -p "$CORPUS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# 65,600 bytes: past the reader's 64 KiB limit.
build-fuzz-params/bin/parameter_file_fuzzer "$CORPUS" tests/core/fuzz/params-corpus \
  -dict=tests/core/fuzz/params.dict -max_total_time="$SECONDS_TO_RUN" -max_len=65600 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1
