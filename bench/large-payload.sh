#!/usr/bin/env bash
# Installers past 2 GiB: build and extraction time of a large payload against tar | pigz -1 -p 2 and
# tar xzf of the same files, with the build's and the extraction's peak memory. The payload is one
# sparse file with random megabytes at both ends (files past 2 GiB go in as parts) and one file of
# incompressible bytes; together SIZE_GB, default 5.
#
#   bench/large-payload.sh [SIZE_GB]
#
# Environment:
#   BUILD_DIR   build folder, default build/release
#   WORK        where the files, the installer and the extractions go (needs about 4 x SIZE_GB
#               free), default bench/out/large; removed at the end unless KEEP=1
#
# A payload past 2 GiB in all goes into several archives behind the stub, each within the format's
# 2 GiB. A figure, not a test: nothing fails on it. On a shared machine compare the ratios, not the
# rates.
set -euo pipefail
export LC_ALL=C

SIZE_GB=${1:-5}
NAME=large-payload.sh WORK_NAME=large TOOLS=pigz
source "$(dirname "${BASH_SOURCE[0]}")/standalone.sh"
need_kib=$((SIZE_GB * 4 * 1024 * 1024))
free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
((free_kib > need_kib)) || { log "$WORK has $((free_kib / 1048576)) GiB free, needs $((need_kib / 1048576))"; exit 1; }

# The files: SIZE_GB split about half and half, the sparse one the larger.
mib=$((SIZE_GB * 1024))
sparse_mib=$((mib * 52 / 100))
random_mib=$((mib - sparse_mib))
cd "$WORK"
mkdir -p src
truncate -s "${sparse_mib}M" src/sparse.img
head -c 8M /dev/urandom | dd of=src/sparse.img conv=notrunc status=none
head -c 8M /dev/urandom | dd of=src/sparse.img bs=1M seek=$((sparse_mib - 8)) conv=notrunc status=none
head -c "${random_mib}M" /dev/urandom >src/random.bin
log "payload: sparse.img ${sparse_mib} MiB, random.bin ${random_mib} MiB"

# Runs a command under /usr/bin/time; prints "SECONDS PEAK_KIB STATUS".
measure() {
  local status=0
  /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/errors.txt" || status=$?
  echo "$(cat "$WORK/time.txt" | tail -1) $status"
}
row() { printf '| %-44s | %8s s | %8s MiB | %s |\n' "$1" "$2" "$(($3 / 1024))" "$4"; }

echo "| Step | Time | Peak memory | Note |"
echo "|---|---:|---:|---|"
sync
read -r seconds peak status < <(measure "$BIN/mirvo" build -q -l fastest -o "$WORK/setup.exe" src/sparse.img src/random.bin)
note=$([[ $status == 0 ]] && echo "$(stat -c %s setup.exe) bytes" || echo "exit $status: $(head -c 200 errors.txt)")
row "mirvo build -l fastest" "$seconds" "$peak" "$note"
read -r seconds peak status < <(measure bash -c "tar cf - src | pigz -1 -p 2 >'$WORK/src.tar.gz'")
row "tar cf - | pigz -1 -p 2" "$seconds" "$peak" "$(stat -c %s src.tar.gz) bytes"
rm -rf src
if [[ -f setup.exe ]]; then
  mkdir out-installer
  read -r seconds peak status < <(measure ./setup.exe -q --target out-installer)
  row "installer extraction" "$seconds" "$peak" "exit $status"
  rm -rf out-installer
  read -r seconds peak status < <(measure "$BIN/mirvo" verify -q setup.exe)
  row "mirvo verify" "$seconds" "$peak" "exit $status"
fi
mkdir out-tar
read -r seconds peak status < <(measure tar xzf src.tar.gz -C out-tar)
row "tar xzf" "$seconds" "$peak" "exit $status"
