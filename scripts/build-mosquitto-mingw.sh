#!/bin/sh
# Builds libmosquitto, the MQTT client library alone, for 64-bit Windows
# from Debian's source package and keeps it in the cache folder
# (scripts/mingw-source.sh); prints the folder, which holds
# include/mosquitto.h and lib/libmosquitto_static.a. Idempotent: a cached
# build is reused. Debian has no MinGW package of it: it is built with TLS
# against our static OpenSSL (scripts/build-openssl-mingw.sh, built first
# when needed), without cJSON, websockets and SOCKS. Whoever links it links
# lib/libssl.a and lib/libcrypto.a of that OpenSSL too.
set -eu
. "$(dirname "$0")/mingw-source.sh"

OPENSSL=$(sh "$(dirname "$0")/build-openssl-mingw.sh")
VERSION=$(zol_source_version mosquitto)
[ -n "$VERSION" ] || { echo "No source package of mosquitto" >&2; exit 1; }
# Named for the OpenSSL it was built against, which its TLS code must match.
PREFIX="$CACHE/mosquitto-$VERSION-$(basename "$OPENSSL")"
if [ -f "$PREFIX/lib/libmosquitto_static.a" ] && [ -f "$PREFIX/include/mosquitto.h" ]; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(
  cd "$WORK"
  zol_unpack_source mosquitto "$VERSION"
  # Only the static library's target: the shared one's linker script is for ELF.
  cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=$HOST-gcc-posix -DCMAKE_CXX_COMPILER=$HOST-g++-posix \
    -DCMAKE_RC_COMPILER=$HOST-windres \
    -DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=ON -DWITH_TLS_PSK=ON -DWITH_CJSON=OFF \
    -DOPENSSL_ROOT_DIR="$OPENSSL" -DOPENSSL_INCLUDE_DIR="$OPENSSL/include" \
    -DOPENSSL_SSL_LIBRARY="$OPENSSL/lib/libssl.a" \
    -DOPENSSL_CRYPTO_LIBRARY="$OPENSSL/lib/libcrypto.a" \
    -DWITH_SOCKS=OFF -DWITH_WEBSOCKETS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF \
    -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF >/dev/null
  cmake --build build --target libmosquitto_static -j "$JOBS" >/dev/null
  rm -rf "$PREFIX.partial"
  mkdir -p "$PREFIX.partial/include" "$PREFIX.partial/lib"
  cp build/lib/libmosquitto_static.a "$PREFIX.partial/lib/"
  cp src/include/mosquitto.h src/include/mqtt_protocol.h "$PREFIX.partial/include/"
) >&2
zol_keep_build "$PREFIX"
echo "$PREFIX"
