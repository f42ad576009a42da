#!/usr/bin/env bash
# The Wine session that the Windows stub's console tests share: `start` stops whatever server still
# runs for the prefix, starts one wineserver that stays until `stop`, and makes the prefix (or
# brings it up to date); `stop` ends the session. ctest runs them before the first and after the
# last test that needs it (the wine_session fixture in tests/winstub/CMakeLists.txt).
#
# Why one server for the whole run: Debian's wineserver ends as soon as the last program of its
# session has ended (it is started with -p0), so tests that start Wine one after another, with
# other tests between them, keep starting and stopping servers. A program that finds the server
# ending starts a server of its own and waits for it; when that start fails, the program exits
# with the server's status, printing nothing. `wineserver -p` only takes effect when it starts
# the server itself: with a server of the prefix still running it exits 2 and changes nothing,
# which is why a running one is stopped first.
#
# Usage: tools/winesession.sh start|stop PREFIX    (WINEPREFIX, when set, wins over PREFIX, as in
# the tests). Without Wine it does nothing: the tests then skip, or fail where Wine is required.
set -euo pipefail

[ $# -eq 2 ] && { [ "$1" = start ] || [ "$1" = stop ]; } || { echo "usage: $0 start|stop PREFIX" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$2}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if ! command -v wineserver >/dev/null 2>&1 || ! command -v wineboot >/dev/null 2>&1; then
  echo "winesession: no Wine on PATH, nothing to $1"
  exit 0
fi

if [ "$1" = stop ]; then
  wineserver -k </dev/null >/dev/null 2>&1 || true  # exits 1 when no server runs
  exit 0
fi

# The server and the programs wineboot leaves running outlive this script: none of them may hold
# its output open, or ctest would wait for them as for the script.
mkdir -p "$WINEPREFIX"
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "winesession: one wineserver for $WINEPREFIX until 'stop'"
