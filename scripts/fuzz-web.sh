#!/bin/sh
# Fuzzes the web request handling (Beast's parser, routing, files, endpoints)
# with libFuzzer.
# Usage: scripts/fuzz-web.sh [seconds]   (default 180); builds in build-fuzz.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
fuzz build-fuzz ZOL_WEB_FUZZ web_request_fuzzer web-corpus tests/web/fuzz/corpus "${1:-180}" 4096
