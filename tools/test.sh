#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer builds, and runs every test in
# both. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh release asan
export QT_QPA_PLATFORM=offscreen
status=0
for preset in release asan; do
  echo "== tests: $preset" >&2
  ctest --preset "$preset" -j "$(nproc)" || status=1
done
exit $status
