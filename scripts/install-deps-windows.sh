#!/bin/sh
# Installs what the Windows build and its tests under Wine need: the MinGW-w64
# cross compiler (posix threads, for std::thread), Wine, NSIS, and the
# tools that build libsodium, SQLite, OpenSSL and libmosquitto from Debian's
# source packages (scripts/build-*-mingw.sh: the autotools, tclsh for
# SQLite's single-file source, Perl for OpenSSL's Configure, CMake for
# libmosquitto), and the Linux broker and
# subscriber the program under Wine publishes to. Idempotent, as install-deps.sh.
set -eu
PKGS="g++-mingw-w64-x86-64-posix wine64 nsis autoconf automake libtool tcl cmake ninja-build
dpkg-dev perl googletest curl python3 mosquitto mosquitto-clients openssl"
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
