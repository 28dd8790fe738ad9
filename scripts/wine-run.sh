#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build's own, made on
# first use: CMake's CMAKE_CROSSCOMPILING_EMULATOR for the Windows build.
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# No Mono and Gecko: making the prefix would otherwise ask to download them.
set -eu
prefix=$1
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINE" ] || { WINE=wine64; WINESERVER=wineserver; }
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Two programs started at once must not both make the prefix.
  (
    flock 9
    [ -f "$prefix/system.reg" ] && exit 0
    if ! "$WINE" wineboot -u >"$prefix.boot.log" 2>&1; then
      # A prefix takes about 700 MB: a full disk is the usual cause.
      echo "wine-run.sh: wineboot could not make $prefix; its last lines:" >&2
      tail -n 20 "$prefix.boot.log" >&2
      df -h "$(dirname "$prefix")" >&2
      exit 1
    fi
  ) 9>"$prefix.lock"
fi
# A program starts in 2 to 3 s when it must start the wineserver, in 0.1 s
# when one runs: keep it for 20 s after the last program, so that a test
# suite's programs share one. It ends by itself. The first program also
# starts Wine's own services, which live as long as the wineserver: a
# program of nobody's starts them here, with no output of the caller's,
# for CTest waits until every holder of a test's output has closed it.
# Nothing goes to stderr: a COM port on a pseudo-terminal makes the
# wineserver log every hang-up there.
"$WINESERVER" -p20 </dev/null >/dev/null 2>&1 || true
"$WINE" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec "$WINE" "$@"
