#!/bin/sh
# Fuzzes the reader of MQTT commands (core/mqtt_command) with libFuzzer.
# Usage: scripts/fuzz-mqtt.sh [seconds]   (default 180); builds in build-fuzz-mqtt.
set -eu
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh
fuzz build-fuzz-mqtt ZOL_MQTT_FUZZ mqtt_command_fuzzer mqtt-corpus tests/core/fuzz/mqtt-corpus \
  "${1:-180}" 5000
