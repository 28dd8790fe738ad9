#!/bin/sh
# Builds SQLite for 64-bit Windows from Debian's source package and keeps it
# in the cache folder (scripts/mingw-source.sh); prints the folder, which
# holds include/sqlite3.h and lib/libsqlite3.a. Idempotent: a cached build
# is reused. Debian has no MinGW package of it. The source package holds
# SQLite's sources, not the single-file form: a native configure makes
# sqlite3.c (with tclsh), which the cross compiler then compiles alone.
set -eu
. "$(dirname "$0")/mingw-source.sh"

VERSION=$(zol_source_version sqlite3)
[ -n "$VERSION" ] || { echo "No source package of sqlite3" >&2; exit 1; }
PREFIX="$CACHE/sqlite3-$VERSION-$HOST"
if [ -f "$PREFIX/lib/libsqlite3.a" ] && [ -f "$PREFIX/include/sqlite3.h" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(
  cd "$WORK"
  zol_unpack_source sqlite3 "$VERSION"
  mkdir native
  cd native
  ../src/configure -q --disable-tcl >/dev/null
  make -s sqlite3.c >/dev/null 2>&1
  # Serialized threading, as Debian's library; no extensions loaded from DLLs.
  $HOST-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o
  rm -rf "$PREFIX.partial"
  mkdir -p "$PREFIX.partial/include" "$PREFIX.partial/lib"
  $HOST-ar rcs "$PREFIX.partial/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$PREFIX.partial/include/"
) >&2
zol_keep_build "$PREFIX"
echo "$PREFIX"
