#!/bin/sh
# Runs COMMAND (a test run that starts many Wine programs, one after the other
# or side by side) with one wineserver kept up for PREFIX from start to end:
#   cmake/wine-session.sh PREFIX COMMAND [ARGUMENTS...]
# Left to itself, each program starts a server when none is up and the server
# leaves when its last program has; a program that starts as it leaves can be
# cut off with no output. The exit status is COMMAND's.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 PREFIX COMMAND [ARGUMENTS...]" >&2; exit 2; }
WINEPREFIX=$1
shift
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
server=$(command -v wineserver || true)
[ -n "$server" ] || server=/usr/lib/wine/wineserver
# A server left from an earlier program (wineboot, say) would refuse a second,
# persistent one; it is stopped first and waited for.
"$server" -k 2>/dev/null || true
"$server" -w
"$server" -p
# The first program also starts Wine's services, which stay up with the
# server and keep the streams they were started with; they are started here,
# on none of COMMAND's, so that no test's output stays open behind it.
"$(dirname "$0")/wine-run.sh" "$WINEPREFIX" wineboot </dev/null >/dev/null 2>&1
status=0
"$@" || status=$?
"$server" -k 2>/dev/null || true
"$server" -w
exit "$status"
