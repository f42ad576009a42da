#!/usr/bin/env bash
# Trees of many small files: builds, lists and extracts generated trees of small text files with
# the command line and the installer, side by side with `tar cf - DIR | pigz -9 -p 2`, `tar tzf`
# and `tar xzf` of the same tree in the same run, and records each build's peak memory. The cost
# of a build must grow with the number of files, not with its square: the table also gives the
# time of the largest tree against the smallest, over the ratio of their file counts.
#
#   bench/many-files.sh [COUNT...]       file counts, default 10000 60000 100000
#
# Environment:
#   BUILD_DIR    build folder holding bin/mirvo and bin/stub.exe, default build/release
#   RUNS         runs per figure, default 3; every time is the median of the runs
#   OUT          folder for the raw figures, default bench/out
#   BASE_DIR     a second build folder (say, of an older commit): its build and extraction are
#                timed in the same runs, and its payload measured, for rows against it
#
# A tree of N files holds N/100 folders of 100 files each, of 10 to 400 bytes of text, made
# deterministically (the same tree on every machine) in bench/corpus/many-N/. The table rows go to
# stdout and to OUT/many-files.md.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
RUNS=${RUNS:-3}
OUT=${OUT:-$BENCH_DIR/out}
BIN=$BUILD_DIR/bin
BASE_BIN=${BASE_DIR:+$BASE_DIR/bin}
COUNTS=("$@")
((${#COUNTS[@]} > 0)) || COUNTS=(10000 60000 100000)

log() { echo "many-files.sh: $*" >&2; }
for tool in hyperfine jq pigz /usr/bin/time perl; do
  command -v "$tool" >/dev/null 2>&1 || { log "$tool is needed and missing (bench/run.sh installs it)"; exit 1; }
done
for program in mirvo stub.exe; do
  [[ -x $BIN/$program ]] || { log "$BIN/$program is missing: build the release preset first"; exit 1; }
done

calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }
fixed() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }
meets() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? v <= t : v >= t; print ok ? "yes" : "no" }'; }
median_of() { jq -r ".results[$2].median" "$1"; }

# make_tree COUNT DIR: COUNT files of 10..400 bytes in COUNT/100 folders, the same on every run.
make_tree() {
  local count=$1 dir=$2
  [[ -f $dir.complete ]] && return 0
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  log "making a tree of $count small files in $dir"
  perl -e '
    my ($count, $dir) = @ARGV;
    my @words = qw(alpha beta gamma delta install file folder name value setup data config
                   table index entry stream block level path size item list text small);
    my $seed = 12345;
    sub next_random { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed >> 8; }
    mkdir $dir or die "$dir: $!";
    for my $i (0 .. $count - 1) {
      my $folder = sprintf("%s/d%04d", $dir, int($i / 100));
      if ($i % 100 == 0) { mkdir $folder or die "$folder: $!"; }
      my $size = 10 + next_random() % 391;
      my $text = "";
      while (length($text) < $size) { $text .= $words[next_random() % @words] . (next_random() % 8 ? " " : "\n"); }
      open(my $fh, ">", sprintf("%s/f%05d.txt", $folder, $i)) or die "$!";
      print $fh substr($text, 0, $size);
      close($fh);
    }' "$count" "$dir"
  touch "$dir.complete"
}

mkdir -p "$OUT"
ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
declare -A BUILD_SECONDS

for count in "${COUNTS[@]}"; do
  tree=$BENCH_DIR/corpus/many-$count
  make_tree "$count" "$tree"
  work=$OUT/many-$count
  rm -rf "$work"
  mkdir -p "$work"
  parent=$(dirname "$tree")
  name=$(basename "$tree")
  installer=$work/installer.exe
  tarball=$work/tree.tar.gz
  base_installer=$work/base-installer.exe
  base_build=()
  [[ -z $BASE_BIN ]] || base_build=(--prepare "rm -f '$base_installer'"
    "'$BASE_BIN/mirvo' build -q --no-project -r -o '$base_installer' '$tree'")

  log "$count files: build against tar | pigz -9 -p 2"
  hyperfine --style none --runs "$RUNS" --export-json "$work/build.json" \
    --prepare "rm -f '$installer'" "'$BIN/mirvo' build -q --no-project -r -o '$installer' '$tree'" \
    --prepare "rm -f '$tarball'" "tar cf - -C '$parent' '$name' | pigz -9 -p 2 > '$tarball'" \
    "${base_build[@]}" >/dev/null
  build_s=$(median_of "$work/build.json" 0)
  pigz_s=$(median_of "$work/build.json" 1)
  BUILD_SECONDS[$count]=$build_s
  rm -f "$installer"
  /usr/bin/time -f %M -o "$work/build-rss.txt" "$BIN/mirvo" build -q --no-project -r -o "$installer" "$tree"
  rss_kib=$(tail -1 "$work/build-rss.txt")
  /usr/bin/time -f %M -o "$work/pigz-rss.txt" bash -c "tar cf - -C '$parent' '$name' | pigz -9 -p 2 > '$tarball'"
  ratio=$(calc "$build_s / $pigz_s")
  row "$count files: build, s (vs tar \| pigz -9 -p 2)" "$(fixed "$build_s")" "$(fixed "$pigz_s")" \
    "$(fixed "$ratio")" "≤ 0.70" "$(meets "$ratio" "<=" 0.70)"
  row "$count files: size, B (vs tar.gz)" "$(stat -c %s "$installer")" "$(stat -c %s "$tarball")" \
    "$(fixed "$(calc "$(stat -c %s "$installer") / $(stat -c %s "$tarball")")" 3)" "—" "—"
  payload=$(($(stat -c %s "$installer") - $(stat -c %s "$BIN/stub.exe")))
  row "$count files: payload (installer less its stub), B (vs tar.gz)" "$payload" "$(stat -c %s "$tarball")" \
    "$(fixed "$(calc "$payload / $(stat -c %s "$tarball")")" 3)" "—" "—"
  if [[ -n $BASE_BIN ]]; then
    base_payload=$(($(stat -c %s "$base_installer") - $(stat -c %s "$BASE_BIN/stub.exe")))
    row "$count files: build, s (vs the base build)" "$(fixed "$build_s")" "$(fixed "$(median_of "$work/build.json" 2)")" \
      "$(fixed "$(calc "$build_s / $(median_of "$work/build.json" 2)")")" "≤ 1.0" \
      "$(meets "$(calc "$build_s / $(median_of "$work/build.json" 2)")" "<=" 1.0)"
    row "$count files: payload, B (vs the base build's)" "$payload" "$base_payload" \
      "$(fixed "$(calc "$payload / $base_payload")" 3)" "≤ 1.05" "$(meets "$(calc "$payload / $base_payload")" "<=" 1.05)"
  fi
  row "$count files: build peak memory, MiB" "$(fixed "$(calc "$rss_kib / 1024")" 1)" "—" "—" "≤ 128" \
    "$(meets "$(calc "$rss_kib / 1024")" "<=" 128)"

  log "$count files: list against tar tzf"
  hyperfine --style none --runs "$RUNS" --export-json "$work/list.json" \
    "'$BIN/mirvo' list '$installer' > /dev/null" "tar tzf '$tarball' > /dev/null" >/dev/null
  list_s=$(median_of "$work/list.json" 0)
  tzf_s=$(median_of "$work/list.json" 1)
  row "$count files: list, s (vs tar tzf)" "$(fixed "$list_s")" "$(fixed "$tzf_s")" \
    "$(fixed "$(calc "$list_s / $tzf_s")")" "—" "—"

  log "$count files: extraction by the installer against tar xzf"
  base_extract=()
  [[ -z $BASE_BIN ]] || base_extract=(--prepare "rm -rf '$work/x-base'"
    "'$base_installer' --target '$work/x-base' --quiet > /dev/null")
  hyperfine --style none --runs "$RUNS" --export-json "$work/extract.json" \
    --prepare "rm -rf '$work/x-installer' '$work/x-tar' && mkdir -p '$work/x-tar'" \
    "'$installer' --target '$work/x-installer' --quiet > /dev/null" \
    --prepare "rm -rf '$work/x-installer' '$work/x-tar' && mkdir -p '$work/x-tar'" \
    "tar xzf '$tarball' -C '$work/x-tar'" "${base_extract[@]}" >/dev/null
  extract_s=$(median_of "$work/extract.json" 0)
  untar_s=$(median_of "$work/extract.json" 1)
  ratio=$(calc "$extract_s / $untar_s")
  row "$count files: extraction, s (installer vs tar xzf)" "$(fixed "$extract_s")" "$(fixed "$untar_s")" \
    "$(fixed "$ratio")" "≤ 0.55" "$(meets "$ratio" "<=" 0.55)"
  if [[ -n $BASE_BIN ]]; then
    base_s=$(median_of "$work/extract.json" 2)
    row "$count files: extraction, s (vs the base build's installer)" "$(fixed "$extract_s")" "$(fixed "$base_s")" \
      "$(fixed "$(calc "$extract_s / $base_s")")" "≤ 1.0" "$(meets "$(calc "$extract_s / $base_s")" "<=" 1.0)"
  fi
  rm -rf "$work/x-installer" "$work/x-tar" "$work/x-base" "$installer" "$tarball" "$base_installer"
done

# Growth: each tree against the smallest, over the ratio of their counts (1.0 is linear); a ratio
# up to 1.25 counts as linear (60,000 files in at most 7.5 times the time of 10,000).
small=$(printf '%s\n' "${COUNTS[@]}" | sort -n | head -1)
for count in "${COUNTS[@]}"; do
  ((count > small)) || continue
  growth=$(calc "${BUILD_SECONDS[$count]} / ${BUILD_SECONDS[$small]}")
  linear=$(calc "$count / $small")
  limit=$(calc "$linear * 1.25")
  row "build time, $count files against $small" "$(fixed "$growth")×" "$(fixed "$linear")× (linear)" \
    "$(fixed "$(calc "$growth / $linear")")" "≤ $(fixed "$limit" 1)×" "$(meets "$growth" "<=" "$limit")"
done

{
  echo "| Figure | Mirvo | Reference | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
} | tee "$OUT/many-files.md"
