#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer builds, and runs every test in
# both. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
MIRVO_WINE=1 bash tools/setup.sh release asan
export QT_QPA_PLATFORM=offscreen

# The Windows stub's tests run it under Wine, in a prefix of our own below build/. The prefix is
# made (or brought up to date) once, and its wineserver is kept running for the whole test run,
# so each start of the stub takes a fraction of a second; it is stopped when this script ends.
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MIRVO_REQUIRE_WINDOWS_STUB=1  # a missing Wine or stub-win64.exe fails instead of skipping
echo "== wine: preparing $WINEPREFIX" >&2
wineboot -i </dev/null >/dev/null 2>&1 || echo "== wine: wineboot failed" >&2
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
for preset in release asan; do
  echo "== tests: $preset" >&2
  ctest --preset "$preset" -j "$(nproc)" --timeout 600 || status=1
done
exit $status
