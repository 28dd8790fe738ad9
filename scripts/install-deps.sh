#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need
# (file and dpkg-dev let cpack list the packages' libraries, systemd verifies
# the service's unit, libsqlite3-dev holds the history's database library,
# libssl-dev the site's HTTPS and certificate, openssl the program the
# certificate's tests compare fingerprints with,
# mosquitto and prometheus are the real broker and scraper the tests talk to).
# Idempotent: packages already present are left alone.
set -eu
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
qt6-base-dev qt6-svg-dev libqt6svg6 libgl-dev
libboost-dev libsodium-dev libsqlite3-dev libssl-dev openssl libmosquitto-dev libgtest-dev libgmock-dev
mosquitto prometheus
xvfb xauth chromium wrk nginx-light curl
dpkg-dev file systemd"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Node.js comes with the machine; take Debian's only where it is missing.
command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
# The Windows build and its tests under Wine.
"$(dirname "$0")/install-deps-windows.sh"
