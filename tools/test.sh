#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer builds, and runs every test in
# both. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
MIRVO_WINE=1 bash tools/setup.sh release asan
export QT_QPA_PLATFORM=offscreen

# The Windows stub's tests run it under Wine, in a prefix of our own below build/. ctest makes the
# prefix (or brings it up to date) and keeps one wineserver running for it while those tests run
# (the wine_session fixture, tools/winesession.sh), so each start of the stub takes a fraction of
# a second; should ctest be stopped before its end, the server is stopped when this script ends.
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MIRVO_REQUIRE_WINDOWS_STUB=1  # a missing Wine or stub-win64.exe fails instead of skipping
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
for preset in release asan; do
  echo "== tests: $preset" >&2
  ctest --preset "$preset" -j "$(nproc)" --timeout 600 --output-on-failure || status=1
done
exit $status
