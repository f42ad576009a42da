#!/usr/bin/env bash
# Installs what is missing, builds, compiles the example project into an installer with the
# command line, and runs that installer's self-test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh release
mkdir -p build/example
build/release/bin/mirvo build examples/hello.Mirvoproj
build/example/hello-installer.exe --test
