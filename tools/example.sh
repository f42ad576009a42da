#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo of the archive component.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh release
build/release/bin/mirvo-demo examples/hello
