#!/usr/bin/env bash
# Builds the fuzz target (preset fuzz, clang) and runs it for a given time on every core, starting
# from the seed corpus in fuzz/corpus/ (small archives as the program writes them: trees with links,
# installer settings with a license and a command, a Windows archive, and hand-made damaged ones).
# What the fuzzer finds is kept in build/fuzz/corpus/, so the next run goes on from there; a crash
# is written to build/fuzz/crash-*. Prints executions per second and coverage at the end.
# fuzz/run.sh SECONDS iconfile runs the .ico reader's target instead, from the icons in fuzz/icons/.
# Usage: fuzz/run.sh [SECONDS] [archivereader|iconfile] (default 600, archivereader)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
target=${2:-archivereader}
case "$target" in
  archivereader) seeds=fuzz/corpus; work=build/fuzz/corpus ;;
  iconfile) seeds=fuzz/icons; work=build/fuzz/corpus-iconfile ;;
  *) echo "usage: $0 [SECONDS] [archivereader|iconfile]" >&2; exit 2 ;;
esac
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "fuzz_$target"
mkdir -p "$work"
jobs=$(nproc)
# Extraction writes real files: on a memory file system where there is one.
tmp=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
log=build/fuzz/last-run
rm -rf "$log" && mkdir -p "$log"
(cd build/fuzz && TMPDIR="$tmp" "./bin/fuzz_$target" -jobs="$jobs" -workers="$jobs" \
   -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
   -artifact_prefix=./ "$OLDPWD/$work" "$OLDPWD/$seeds" >/dev/null 2>&1 || true)
status=0
for f in build/fuzz/fuzz-*.log; do
  [ -e "$f" ] || continue
  grep -q "ERROR: \|deadly signal\|Test unit written" "$f" && status=1
  mv "$f" "$log/"
done
executions=0; rate=0
for f in "$log"/fuzz-*.log; do
  [ -e "$f" ] || continue
  e=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$f" || echo 0)
  r=$(grep -oP 'stat::average_exec_per_sec:\s*\K[0-9]+' "$f" || echo 0)
  executions=$((executions + e)); rate=$((rate + r))
done
coverage=$(grep -hoP 'cov: \K[0-9]+' "$log"/fuzz-*.log 2>/dev/null | sort -n | tail -1)
echo "fuzz: $executions executions in ${seconds} s on $jobs jobs, $rate per second in all, coverage ${coverage:-?} edges; corpus $(ls "$work" | wc -l) inputs; logs in $log"
[ $status -eq 0 ] || echo "fuzz: a job failed; see $log and build/fuzz/crash-*" >&2
exit $status
