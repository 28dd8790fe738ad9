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
  # No openssl.cnf is read unless asked for: its built-in folder would be a
  # path like C:\var\cache\... on Windows, which any user may create, and a
  # settings file there could load code into the program (or the service).
  ./Configure mingw64 --cross-compile-prefix=$HOST- no-shared no-tests no-module \
    no-autoload-config --prefix="$PREFIX.partial" --openssldir="$PREFIX/ssl" --libdir=lib \
    >/dev/null
  # The libraries and their headers only: no openssl program, no manuals.
  make -s -j"$JOBS" build_libs >/dev/null 2>&1
  rm -rf "$PREFIX.partial"
  make -s install_dev >/dev/null
) >&2
zol_keep_build "$PREFIX"
echo "$PREFIX"
