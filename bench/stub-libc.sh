#!/usr/bin/env bash
# The Linux stub on musl against the same stub on glibc, side by side: their sizes, and the time
# each takes to extract one installer's payload of an application tree (two thirds programs and
# libraries, see make-corpus.sh). Both installers hold the same archive; only the stub in front
# differs. A figure, not a test: the ratio musl / glibc is what to read (the target is 1.05 or less).
#
#   bench/stub-libc.sh [SIZE_MB]      corpus size in MB, default 400
#
# Environment:
#   BUILD_DIR        the release build with mirvo and the musl stub, default build/release
#   GLIBC_BUILD_DIR  where the glibc stub is built (MIRVO_STUB_LIBC=glibc), default build/stub-glibc
#   CORPUS_ROOT      folder of the corpora, default bench/corpus
#   RUNS             runs per stub, default 5
#   EXTRACT_DIR      where the payload is extracted, default /dev/shm (memory: the disk's speed
#                    is left out of the comparison), removed before every run
#
# Times come from hyperfine (wall clock, with user and system seconds); CPU seconds are the
# steadier figure on a busy machine.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
SIZE_MB=${1:-400}
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
GLIBC_BUILD_DIR=${GLIBC_BUILD_DIR:-$ROOT/build/stub-glibc}
CORPUS_ROOT=${CORPUS_ROOT:-$BENCH_DIR/corpus}
RUNS=${RUNS:-5}
EXTRACT_DIR=${EXTRACT_DIR:-/dev/shm}
OUT=$BENCH_DIR/out/stub-libc
mkdir -p "$OUT"

command -v hyperfine >/dev/null || { echo "stub-libc.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }
[ -x "$BUILD_DIR/bin/mirvo" ] && [ -x "$BUILD_DIR/bin/stub.exe" ] ||
  { echo "stub-libc.sh: build mirvo and stub in $BUILD_DIR first (cmake --preset release)" >&2; exit 1; }

# The same stub on glibc: a build folder of its own, only the stub built.
if [ ! -f "$GLIBC_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$GLIBC_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMIRVO_STUB_LIBC=glibc \
        -DMIRVO_BUILD_GUI=OFF -DMIRVO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$GLIBC_BUILD_DIR" --target stub -j "$(nproc)" >/dev/null
MUSL_STUB=$BUILD_DIR/bin/stub.exe
GLIBC_STUB=$GLIBC_BUILD_DIR/bin/stub.exe

CORPUS_ROOT=$CORPUS_ROOT "$BENCH_DIR/make-corpus.sh" "$SIZE_MB" programs >&2
CORPUS=$CORPUS_ROOT/${SIZE_MB}mb-programs

# One archive behind each stub.
(cd "$(dirname "$CORPUS")" &&
   "$BUILD_DIR/bin/mirvo" build -q --no-project -o "$OUT/musl.exe" --stub "$MUSL_STUB" -r "$(basename "$CORPUS")")
tail -c +$(($(stat -c %s "$MUSL_STUB") + 1)) "$OUT/musl.exe" >"$OUT/payload.bin"
cat "$GLIBC_STUB" "$OUT/payload.bin" >"$OUT/glibc.exe"
chmod +x "$OUT/glibc.exe"
rm -f "$OUT/payload.bin"

target=$EXTRACT_DIR/mirvo-stub-libc
hyperfine --runs "$RUNS" --warmup 1 --export-json "$OUT/times.json" \
  --prepare "rm -rf $target" \
  -n musl "$OUT/musl.exe -q --target $target" \
  -n glibc "$OUT/glibc.exe -q --target $target" >&2
rm -rf "$target"

printf '\n| stub | size (bytes) | extraction wall s | user s | system s |\n|---|---:|---:|---:|---:|\n'
for name in musl glibc; do
  stub=$MUSL_STUB
  [ $name = glibc ] && stub=$GLIBC_STUB
  python3 - "$OUT/times.json" "$name" "$(stat -c %s "$stub")" <<'PY'
import json, statistics, sys
times, name, size = sys.argv[1], sys.argv[2], sys.argv[3]
for r in json.load(open(times))["results"]:
    if r["command"] == name:
        print(f"| {name} | {size} | {statistics.median(r['times']):.3f} | {r['user']:.3f} | {r['system']:.3f} |")
PY
done
python3 - "$OUT/times.json" <<'PY'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m, g = r["musl"], r["glibc"]
wall = statistics.median(m["times"]) / statistics.median(g["times"])
cpu = (m["user"] + m["system"]) / (g["user"] + g["system"])
print(f"\nmusl / glibc: wall {wall:.3f}, CPU {cpu:.3f} (target: 1.05 or less)")
PY
