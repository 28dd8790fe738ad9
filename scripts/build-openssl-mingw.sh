#!/bin/sh
# Builds OpenSSL's libraries (libssl, libcrypto; static, no programs, no
# tests) for 64-bit Windows from Debian's source package and keeps them in
# the cache folder (scripts/mingw-source.sh); prints the folder, which holds
# include/openssl/ and lib/libssl.a, lib/libcrypto.a. Idempotent: a cached
# build is reused. Debian has no MinGW package of it. Takes several minutes
# on two cores.
set -eu
. "$(dirname "$0")/mingw-source.sh"

VERSION=$(zol_source_version openssl)
[ -n "$VERSION" ] || { echo "No source package of openssl" >&2; exit 1; }
PREFIX="$CACHE/openssl-$VERSION-$HOST"
if [ -f "$PREFIX/lib/libssl.a" ] && [ -f "$PREFIX/lib/libcrypto.a" ] \
  && [ -f "$PREFIX/include/openssl/ssl.h" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(
  cd "$WORK"
  zol_unpack_source openssl "$VERSION"
  cd src
  # The settings folder is where Windows looks for openssl.cnf; the program
  # reads none, so it is a folder of the cache, never a Windows path.
  ./Configure mingw64 --cross-compile-prefix=$HOST- no-shared no-tests no-module \
    --prefix="$PREFIX.partial" --openssldir="$PREFIX.partial/ssl" --libdir=lib >/dev/null
  # The libraries and their headers only: no openssl program, no manuals.
  make -s -j"$JOBS" build_libs >/dev/null 2>&1
  rm -rf "$PREFIX.partial"
  make -s install_dev >/dev/null
) >&2
zol_keep_build "$PREFIX"
echo "$PREFIX"
