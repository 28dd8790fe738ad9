#!/bin/sh
# Fuzzes the INI parser and its edits (core/ini_file) with libFuzzer.
# Usage: scripts/fuzz-ini.sh [seconds]   (default 180); builds in build-fuzz.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
fuzz build-fuzz ZOL_INI_FUZZ ini_parser_fuzzer ini-corpus tests/core/fuzz/corpus "${1:-180}" 4096
