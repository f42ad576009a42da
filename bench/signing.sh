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

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
SIZE_MB=${1:-400}
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
WORK=${WORK:-$BENCH_DIR/out/signing}
BIN=$BUILD_DIR/bin

log() { echo "signing.sh: $*" >&2; }
for tool in minisign /usr/bin/time; do
  command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
[[ -x $BIN/mirvo && -x $BIN/stub.exe ]] || { log "build mirvo and stub first (cmake --build --preset release)"; exit 1; }

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT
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
