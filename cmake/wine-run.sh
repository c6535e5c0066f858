#!/bin/sh
# Runs a Windows console program under wine64, without a display:
#   cmake/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The Wine prefix PREFIX is created on first use (about 700 MB, some seconds);
# `cmake/wine-run.sh PREFIX wineboot --init` creates it up front. mscoree and
# mshtml are left out so that a new prefix does not look for the Mono and
# Gecko installers; no X server is needed or waited for.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
prefix=$1
shift
unset DISPLAY WAYLAND_DISPLAY
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if command -v wine64 >/dev/null 2>&1; then
  exec wine64 "$@"
fi
exec /usr/lib/wine/wine64 "$@"
