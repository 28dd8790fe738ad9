#!/bin/sh
# Installs what the Windows build and its tests under Wine need: the MinGW-w64
# cross compiler (posix threads, for std::thread), Wine, NSIS, and the
# autotools that build libsodium from Debian's source package
# (scripts/build-libsodium-mingw.sh). Idempotent, as install-deps.sh.
set -eu
PKGS="g++-mingw-w64-x86-64-posix wine64 nsis autoconf automake libtool dpkg-dev googletest
curl python3"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
