#!/usr/bin/env bash
# The cost of signing: build time of an installer of SIZE_MB incompressible bytes (stored, so the
# signing pass is not hidden behind compression) with and without --sign, and the time of
# `mirvo verify --key` (the signature inside), of `mirvo verify` (every CRC), of the installer's
# own `--verify-key --list` and of `minisign -V` (the .minisig) on the result.
#
#   bench/signing.sh [SIZE_MB]     default 400
#
# Environment:
#   BUILD_DIR   build folder, default build/release
#   WORK        where the payload, the keys and the installers go, default bench/out/signing;
#               removed at the end unless KEEP=1
#
# A figure, not a test: nothing fails on it. The medians of three runs each.
set -euo pipefail
export LC_ALL=C

SIZE_MB=${1:-400}
NAME=signing.sh WORK_NAME=signing TOOLS=minisign
source "$(dirname "${BASH_SOURCE[0]}")/standalone.sh"
cd "$WORK"
head -c "${SIZE_MB}M" /dev/urandom >payload.bin
"$BIN/mirvo" keygen -q --force --no-password -p bench.pub -s bench.key

# The median wall-clock seconds of three runs of a command.
median() {
  local times=()
  for _ in 1 2 3; do
    /usr/bin/time -f '%e' -o time.txt "$@" >/dev/null 2>errors.txt || { log "failed: $* ($(cat errors.txt))"; exit 1; }
    times+=("$(tail -1 time.txt)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

printf '| %-52s | %8s |\n' "Step (${SIZE_MB} MiB stored)" "seconds"
printf '|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "$(printf -- '-%.0s' {1..10})"
row() { printf '| %-52s | %8s |\n' "$1" "$2"; }
row "mirvo build -l none" "$(median "$BIN/mirvo" build -q --no-project -l none -o plain.exe payload.bin)"
row "mirvo build -l none --sign" \
  "$(median "$BIN/mirvo" build -q --no-project -l none --sign bench.key -o signed.exe payload.bin)"
row "mirvo verify (every CRC)" "$(median "$BIN/mirvo" verify -q signed.exe)"
row "mirvo verify --key (the signature inside, then every CRC)" "$(median "$BIN/mirvo" verify -q --key bench.pub signed.exe)"
if ./signed.exe --help | grep -q -- --verify-key; then
  row "./signed.exe --verify-key --list" "$(median ./signed.exe --verify-key bench.pub --list -q)"
else
  row "./signed.exe --verify-key --list" "(stub built without signature checks)"
fi
row "./signed.exe --list" "$(median ./signed.exe --list -q)"
row "minisign -V (the .minisig)" "$(median minisign -Vq -p bench.pub -m signed.exe)"
