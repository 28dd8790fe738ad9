# Sourced by the scripts that build a library for 64-bit Windows
# (x86_64-w64-mingw32, static) from Debian's source package: the source
# package's version, its unpacked source, and the cache folder, one per
# library and version, outside any build tree.
#   ZOL_WIN_CACHE  where the builds are kept (default /var/cache/zol-windows)
#   ZOL_JOBS       parallel compilations (default 2)
CACHE=${ZOL_WIN_CACHE:-/var/cache/zol-windows}
HOST=x86_64-w64-mingw32
JOBS=${ZOL_JOBS:-2}
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The version of source package $1; a deb-src entry for the mirror the
# machine already uses is added once when apt knows no source packages.
zol_source_version() {
  if [ -z "$(apt-cache showsrc "$1" 2>/dev/null)" ]; then
    LIST=/etc/apt/sources.list.d/zol-deb-src.sources
    if [ ! -f "$LIST" ] && [ ! -f "${LIST%.sources}.list" ]; then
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
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2; exit}'
}

# Unpacks source package $1 at version $2, Debian's patches applied, into
# the folder src of the current folder.
zol_unpack_source() {
  apt-get source -q --download-only "$1=$2" >/dev/null
  dpkg-source -x ./"$1"_*.dsc src >/dev/null
}

# Moves the finished $1.partial to $1 whole, so that an interrupted build
# never counts as cached.
zol_keep_build() {
  mkdir -p "$(dirname "$1")"
  rm -rf "$1"
  mv "$1.partial" "$1"
}
