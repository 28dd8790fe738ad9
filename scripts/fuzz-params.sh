#!/bin/sh
# Fuzzes the parameter file reader (core/json_reader, core/parameter_file_reader)
# and what takes an accepted file (writing it back, the differences) with libFuzzer.
# Usage: scripts/fuzz-params.sh [seconds]   (default 180); builds in build-fuzz-params.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
# 65,600 bytes: past the reader's 64 KiB limit.
fuzz build-fuzz-params ZOL_PARAMS_FUZZ parameter_file_fuzzer params-corpus \
  tests/core/fuzz/params-corpus "${1:-180}" 65600 -dict=tests/core/fuzz/params.dict
