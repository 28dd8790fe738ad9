#!/bin/sh
# Builds libsodium for 64-bit Windows from Debian's source package and keeps
# it in the cache folder (scripts/mingw-source.sh); prints the folder.
# Idempotent: a cached build is reused. Debian has no MinGW package of it.
set -eu
. "$(dirname "$0")/mingw-source.sh"

VERSION=$(zol_source_version libsodium)
[ -n "$VERSION" ] || { echo "No source package of libsodium" >&2; exit 1; }
PREFIX="$CACHE/libsodium-$VERSION-$HOST"
if [ -f "$PREFIX/lib/libsodium.a" ] && [ -f "$PREFIX/include/sodium.h" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(
  cd "$WORK"
  zol_unpack_source libsodium "$VERSION"
  cd src
  autoreconf -fi >/dev/null 2>&1
  ./configure -q --host=$HOST --prefix="$PREFIX.partial" --disable-shared --enable-static \
    --disable-dependency-tracking >/dev/null
  make -s -j"$JOBS" >/dev/null 2>&1
  rm -rf "$PREFIX.partial"
  make -s install >/dev/null
) >&2
zol_keep_build "$PREFIX"
echo "$PREFIX"
