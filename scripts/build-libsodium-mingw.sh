#!/bin/sh
# Builds libsodium for 64-bit Windows (x86_64-w64-mingw32, static) from
# Debian's source package and keeps it in a cache folder outside any build
# tree, one folder per version; prints the folder. Idempotent: a cached
# build is reused. Debian has no MinGW package of libsodium.
#   ZOL_WIN_CACHE  where the builds are kept (default /var/cache/zol-windows)
set -eu
CACHE=${ZOL_WIN_CACHE:-/var/cache/zol-windows}
HOST=x86_64-w64-mingw32
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The source comes from the same mirror the machine already uses.
if ! apt-cache showsrc libsodium >/dev/null 2>&1 || [ -z "$(apt-cache showsrc libsodium 2>/dev/null)" ]; then
  LIST=/etc/apt/sources.list.d/zol-deb-src.sources
  if [ ! -f "$LIST" ]; then
    for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
      [ -f "$f" ] || continue
      if grep -q '^Types:' "$f"; then
        # deb822: the first stanza is the main archive.
        awk 'BEGIN{RS="";ORS="\n\n"} NR==1{sub(/Types: deb/,"Types: deb-src"); print}' "$f" \
          | $SUDO tee "$LIST" >/dev/null
      else
        grep -m1 '^deb ' "$f" | sed 's/^deb /deb-src /' | $SUDO tee "${LIST%.sources}.list" >/dev/null
      fi
      break
    done
  fi
  $SUDO apt-get update -q >/dev/null
fi

VERSION=$(apt-cache showsrc libsodium | awk '/^Version:/ {print $2; exit}')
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
  apt-get source -q --download-only "libsodium=$VERSION" >/dev/null
  dpkg-source -x ./libsodium_*.dsc src >/dev/null
  cd src
  autoreconf -fi >/dev/null 2>&1
  ./configure -q --host=$HOST --prefix="$PREFIX.partial" --disable-shared --enable-static \
    --disable-dependency-tracking >/dev/null
  make -s -j"${ZOL_JOBS:-2}" >/dev/null 2>&1
  rm -rf "$PREFIX.partial"
  make -s install >/dev/null
) >&2
# Renamed whole, so that an interrupted build never counts as cached.
mkdir -p "$CACHE"
rm -rf "$PREFIX"
mv "$PREFIX.partial" "$PREFIX"
echo "$PREFIX"
