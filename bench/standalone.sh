# Sourced by the stand-alone benchmarks (large-payload.sh, signing.sh) after they set NAME (their
# file name, for messages), WORK_NAME (their folder under bench/out) and TOOLS (the programs they
# need beside ours): the folders, a check that the tools and the built programs are there, and a
# work folder of their own, removed at the end unless KEEP=1.
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
WORK=${WORK:-$BENCH_DIR/out/$WORK_NAME}
BIN=$BUILD_DIR/bin

log() { echo "$NAME: $*" >&2; }
for tool in $TOOLS /usr/bin/time; do
  command -v "$tool" >/dev/null || { log "$tool is missing (bench/run.sh installs it)"; exit 1; }
done
[[ -x $BIN/mirvo && -x $BIN/stub.exe ]] || { log "build mirvo and stub first (cmake --build --preset release)"; exit 1; }

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
cleanup() { [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"; }
trap cleanup EXIT
