#!/usr/bin/env bash
# The benchmarks' one entry point: installs the public tools it measures against, builds what it
# measures, makes the corpus and prints one table of figures, each measured side by side with its
# reference in the same run. The table also goes to bench/out/results.md.
#
#   bench/run.sh [SIZE_MB]         corpus size in MB, default 300 (see make-corpus.sh)
#
# Environment:
#   MAKEUP       the corpus's make-up, mixed (default), programs or smallfiles (see
#                make-corpus.sh)
#   CORPUS_ROOT  folder of the corpora, default bench/corpus
#   STEPS        what to measure, default "verify update installer kinds many": verification,
#                the update pass (AddFiles against plain zlib), the installer against tar | pigz
#                and makeself, the same per kind of file (each top-level folder of the corpus), and
#                the trees of many small files
#   BUILD_DIR    build folder, default build/release (configured with the release preset)
#   BUILD        0 measures the programs already in BUILD_DIR/bin without building; default 1
#   RUNS         runs per figure, default 3; every time is the median of the runs
#   VERIFY_MIB   least size of the archive that verification is timed on, default 512
#   LEVELS       compression levels for the per-level rows, default "none fastest default maximum"
#   TIMEOUT      seconds after which one archive pass or compilation counts as hung, default 900
#   MANY_FILES   file counts of the many-small-files trees (many-files.sh), default
#                "10000 60000 100000"; empty skips them
#
# Times are wall-clock medians; beside them, the CPU time (user + system, the mean of the runs) of
# the same commands. On a machine busy with other work the wall-clock ratios drift with the load,
# the CPU ratios much less: read both. Steps whose programs do not exist yet are skipped with a note. These are benchmarks, not tests:
# a figure that misses its target is reported, never failed on. On a shared or small machine the
# figures are noisy; compare ratios measured in one run rather than rates across runs.
set -euo pipefail
export LC_ALL=C

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
SIZE_MB=${1:-300}
BUILD_DIR=${BUILD_DIR:-$ROOT/build/release}
RUNS=${RUNS:-3}
VERIFY_MIB=${VERIFY_MIB:-512}
LEVELS=${LEVELS:-none fastest default maximum}
TIMEOUT=${TIMEOUT:-900}
MAKEUP=${MAKEUP:-mixed}
CORPUS_ROOT=${CORPUS_ROOT:-$BENCH_DIR/corpus}
STEPS=${STEPS:-verify update installer kinds many}
OUT=$BENCH_DIR/out
WORK=$OUT/work
BIN=$BUILD_DIR/bin
RESULTS=$OUT/results.md

log() { echo "run.sh: $*" >&2; }

# --- Tools ---------------------------------------------------------------------------------------

install_missing() {
  local wanted=() package command
  # "package:command" pairs; /usr/bin/time is the package "time", not the shell's keyword.
  for pair in hyperfine:hyperfine pigz:pigz time:/usr/bin/time jq:jq makeself:makeself; do
    package=${pair%%:*}
    command=${pair#*:}
    if ! command -v "$command" >/dev/null 2>&1; then wanted+=("$package"); fi
  done
  ((${#wanted[@]} == 0)) && return 0
  if [[ $(id -u) != 0 ]]; then
    log "not root: cannot install ${wanted[*]}; steps that need them are skipped"
    return 0
  fi
  log "installing ${wanted[*]}"
  apt-get update -qq >/dev/null || log "apt-get update failed; trying the install anyway"
  local available=()
  for package in "${wanted[@]}"; do
    if apt-cache show "$package" >/dev/null 2>&1; then available+=("$package"); else log "$package is not in Debian here"; fi
  done
  ((${#available[@]} == 0)) || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${available[@]}" >/dev/null
}

require() {
  command -v "$1" >/dev/null 2>&1 || { log "$1 is needed and missing"; exit 1; }
}

# --- Build ---------------------------------------------------------------------------------------

has_target() {
  # Not piped into grep -q: an early exit of grep would fail the pipe under pipefail.
  local targets
  targets=$(cmake --build "$BUILD_DIR" --target help 2>/dev/null) || return 1
  grep -Eq "(^|[ .:])$1(:| |$)" <<<"$targets"
}

build() {
  if [[ $BUILD_DIR == "$ROOT/build/release" ]]; then
    (cd "$ROOT" && cmake --preset release >/dev/null)
  elif [[ -f $BUILD_DIR/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" >/dev/null
  else
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMIRVO_WERROR=ON \
      -DMIRVO_BUILD_GUI=OFF -DMIRVO_BUILD_TESTS=OFF >/dev/null
  fi
  log "building archive_bench in $BUILD_DIR"
  cmake --build "$BUILD_DIR" --target archive_bench -j "$(nproc)" >"$OUT/build.log" 2>&1 ||
    { tail -30 "$OUT/build.log" >&2; exit 1; }
  # The command line and the stub are built when they exist; a failure there only skips their rows.
  for target in mirvo stub; do
    if has_target "$target"; then
      log "building $target"
      cmake --build "$BUILD_DIR" --target "$target" -j "$(nproc)" >>"$OUT/build.log" 2>&1 ||
        log "$target did not build (see $OUT/build.log); its rows are skipped"
    fi
  done
}

# --- Figures -------------------------------------------------------------------------------------

# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }
fixed() { awk -v v="$1" -v d="${2:-1}" 'BEGIN { printf "%.*f", d, v }'; }
# meets VALUE OP TARGET: "yes" or "no".
meets() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? v <= t : op == "<" ? v < t : op == ">=" ? v >= t : v > t; print ok ? "yes" : "no" }'; }
# value KEY FILE: a key=value figure printed by archive_bench.
value() { sed -n "s/^$1=//p" "$2"; }
# median_of FILE INDEX: median seconds of one command of a hyperfine JSON export.
median_of() { jq -r ".results[$2].median" "$1"; }
# cpu_of FILE INDEX: CPU seconds (user + system, mean of the runs) of one command, children included.
cpu_of() { jq -r ".results[$2].user + .results[$2].system" "$1"; }
# step NAME: whether STEPS asks for a step.
step() { [[ " $STEPS " == *" $1 "* ]]; }
file_bytes() { stat -c %s "$1"; }
mbps() { calc "$1 / 1e6 / $2"; }

ROWS=()
NOTES=()
# row ISSUE FIGURE OURS REFERENCE RATIO TARGET MET
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 | $7 |"); }
note() { NOTES+=("- $*"); log "$*"; }

hyperfine_json() {
  local json=$1
  shift
  hyperfine --style none --runs "$RUNS" --export-json "$json" "$@" >/dev/null
}

verification_rate() {
  local archive=$OUT/verify-$NAME.zlb least=$((VERIFY_MIB * 1024 * 1024))
  if [[ -f $archive ]] && (($(file_bytes "$archive") < least)); then rm -f "$archive"; fi
  if [[ ! -f $archive ]]; then
    log "writing a ${VERIFY_MIB} MiB+ archive at level none for verification"
    if ! timeout "$TIMEOUT" "$BIN/archive_bench" create none "$archive" "$LIST" --min-mib "$VERIFY_MIB" >"$OUT/create.txt"; then
      note "verification: writing the archive to verify failed or hung; its row is skipped"
      rm -f "$archive"
      return
    fi
  fi
  local bytes json=$OUT/cat.json
  bytes=$(file_bytes "$archive")
  log "timing verification of $(fixed "$(calc "$bytes / 1048576")" 0) MiB: cat, then OpenArchive"
  hyperfine_json "$json" --warmup 1 "cat '$archive' > /dev/null"
  "$BIN/archive_bench" verify "$archive" --runs "$RUNS" >"$OUT/verify.txt"
  local cat_rate verify_rate ratio
  cat_rate=$(mbps "$bytes" "$(median_of "$json" 0)")
  verify_rate=$(value verify_mbps "$OUT/verify.txt")
  ratio=$(calc "$verify_rate / $cat_rate")
  row verify "OpenArchive verification of $(fixed "$(calc "$bytes / 1048576")" 0) MiB, MB/s (vs cat)" \
    "$(fixed "$verify_rate" 0)" "$(fixed "$cat_rate" 0)" "$(fixed "$ratio" 2)" "≥ 0.8" "$(meets "$ratio" ">=" 0.8)"
}

update_pass_rates() {
  local level
  for level in $LEVELS; do
    log "timing AddFiles and plain zlib at level $level"
    if ! "$BIN/archive_bench" addfiles "$level" "$LIST" --runs "$RUNS" --timeout "$TIMEOUT" >"$OUT/addfiles-$level.txt"; then
      note "update pass: AddFiles at level $level failed or hung (see the log above); its rows are skipped"
      rm -f "$OUT/addfiles-$level.txt"
    fi
  done
  local figures=$OUT/addfiles-maximum.txt
  if [[ ! -f $figures ]]; then
    note "update pass: no figures at level maximum; its rows are skipped"
    return
  fi
  local add_rate zlib_rate ratio overhead rss_kib errors
  add_rate=$(value addfiles_mbps "$figures")
  zlib_rate=$(value zlib_mbps "$figures")
  ratio=$(value rate_ratio "$figures")
  overhead=$(value overhead_percent "$figures")
  rss_kib=$(value addfiles_peak_rss_kib "$figures")
  errors=$(value addfiles_errors "$figures")
  ((errors == 0)) || note "update pass: AddFiles gave up $errors file(s) at level maximum"
  row "update pass" "AddFiles at maximum, input MB/s (vs plain zlib -9, one thread)" \
    "$(fixed "$add_rate" 1)" "$(fixed "$zlib_rate" 1)" "$(fixed "$ratio" 2)" "≥ 0.9" "$(meets "$ratio" ">=" 0.9)"
  row "update pass" "archive size vs sum of plain zlib -9 streams, overhead %" \
    "$(value archive_bytes "$figures") B" "$(value zlib_floor_bytes "$figures") B" \
    "$(fixed "$overhead" 3) %" "< 0.5 %" "$(meets "$overhead" "<" 0.5)"
  row "update pass" "AddFiles peak resident memory, MiB" "$(fixed "$(calc "$rss_kib / 1024")" 1)" "—" "—" "< 64" \
    "$(meets "$(calc "$rss_kib / 1024")" "<" 64)"
  for level in $LEVELS; do
    figures=$OUT/addfiles-$level.txt
    [[ -f $figures ]] || continue
    row "update pass" "AddFiles at $level: MB/s, size and peak RSS (vs plain zlib, one thread: MB/s, sum of streams)" \
      "$(fixed "$(value addfiles_mbps "$figures")" 1) MB/s, $(value archive_bytes "$figures") B, $(fixed "$(calc "$(value addfiles_peak_rss_kib "$figures") / 1024")" 1) MiB" \
      "$(fixed "$(value zlib_mbps "$figures")" 1) MB/s, $(value zlib_floor_bytes "$figures") B" \
      "$(fixed "$(value rate_ratio "$figures")" 2) / $(fixed "$(calc "$(value archive_bytes "$figures") / $(value zlib_floor_bytes "$figures")")" 4)" \
      "—" "—"
  done
}

# mirvo_option TEXT: whether "mirvo build --help" mentions an option.
mirvo_option() { grep -q -- "$1" "$OUT/mirvo-build-help.txt"; }

# compile_script FILE LEVEL [OUTPUT [FOLDER]]: a script that compiles the corpus (or one of its
# folders) into OUTPUT, by default $WORK/installer.exe.
compile_script() {
  local script=$1 level=$2 output=${3:-$WORK/installer.exe} folder=${4:-$CORPUS} options=()
  mirvo_option --no-project && options+=(--no-project)
  mirvo_option '-q' && options+=(-q)
  if [[ -n $level ]]; then options+=(--level "$level"); fi
  {
    echo '#!/usr/bin/env bash'
    echo 'set -euo pipefail'
    if mirvo_option --recurse; then
      printf 'exec timeout %q %q build %s -o %q --recurse %q\n' "$TIMEOUT" "$BIN/mirvo" "${options[*]}" \
        "$output" "$folder"
    else
      [[ $folder == "$CORPUS" ]] || { log "mirvo build has no --recurse: cannot compile $folder"; return 1; }
      printf 'mapfile -t files < %q\n' "$LIST"
      # shellcheck disable=SC2016 # the array is expanded by the script written here
      printf 'exec timeout %q %q build %s -o %q "${files[@]}"\n' "$TIMEOUT" "$BIN/mirvo" "${options[*]}" \
        "$output"
    fi
  } >"$script"
  chmod +x "$script"
}

installer_rates() {
  local program
  for program in mirvo stub.exe; do
    if [[ ! -x $BIN/$program ]]; then
      note "installer: $BIN/$program does not exist yet; installer rows skipped"
      return
    fi
  done
  "$BIN/mirvo" build --help >"$OUT/mirvo-build-help.txt" 2>&1 || true
  local parent name
  parent=$(dirname "$CORPUS")
  name=$(basename "$CORPUS")
  rm -rf "$WORK"
  mkdir -p "$WORK"
  compile_script "$WORK/compile.sh" ""
  local rss=$WORK/compile-rss.txt
  : >"$rss"

  # Compile, tar | gzip -9, tar | pigz -9 -p 2 and makeself, side by side in one hyperfine run;
  # each command has its own preparation (hyperfine pairs them in order).
  compile_script "$WORK/compile-default-level.sh" default "$WORK/installer-default.exe"
  local commands=(
    --prepare "rm -f '$WORK/installer.exe'" "/usr/bin/time -f %M -a -o '$rss' '$WORK/compile.sh'"
    --prepare true "tar cf - -C '$parent' '$name' | gzip -9 > '$WORK/corpus.tar.gz'"
    --prepare true "tar cf - -C '$parent' '$name' | pigz -N -9 -p 2 > '$WORK/corpus-pigz.tar.gz'"
    --prepare "rm -f '$WORK/installer-default.exe'" "/usr/bin/time -f %M -a -o '$rss' '$WORK/compile-default-level.sh'"
    --prepare true "tar cf - -C '$parent' '$name' | pigz -N -6 -p 2 > '$WORK/corpus-pigz6.tar.gz'"
  )
  local have_makeself=no
  if command -v makeself >/dev/null 2>&1; then
    have_makeself=yes
    commands+=(--prepare "rm -f '$WORK/corpus.run'"
      "makeself --gzip --complevel 9 --nox11 --nomd5 --quiet '$CORPUS' '$WORK/corpus.run' corpus true >/dev/null")
  else
    note "installer: makeself is not installed; its row is skipped"
  fi
  log "timing the compilation against tar | gzip -9, tar | pigz -9 -p 2 and makeself"
  if ! hyperfine_json "$OUT/compile.json" "${commands[@]}"; then
    note "installer: a compilation failed (rerun $WORK/compile.sh to see why); installer rows skipped"
    return
  fi

  local compile_s gzip_s pigz_s installer_bytes gzip_bytes pigz_bytes ratio size_ratio rss_kib
  compile_s=$(median_of "$OUT/compile.json" 0)
  gzip_s=$(median_of "$OUT/compile.json" 1)
  pigz_s=$(median_of "$OUT/compile.json" 2)
  installer_bytes=$(file_bytes "$WORK/installer.exe")
  gzip_bytes=$(file_bytes "$WORK/corpus.tar.gz")
  pigz_bytes=$(file_bytes "$WORK/corpus-pigz.tar.gz")
  row installer "compile, s (vs tar \| gzip -9)" "$(fixed "$compile_s" 2)" "$(fixed "$gzip_s" 2)" \
    "$(fixed "$(calc "$compile_s / $gzip_s")" 2)" "—" "—"
  row installer "installer size, B (vs tar.gz -9)" "$installer_bytes" "$gzip_bytes" \
    "$(fixed "$(calc "$installer_bytes / $gzip_bytes")" 4)" "—" "—"
  if [[ $have_makeself == yes ]]; then
    local makeself_s makeself_bytes
    makeself_s=$(median_of "$OUT/compile.json" 5)
    makeself_bytes=$(file_bytes "$WORK/corpus.run")
    row installer "compile, s (vs makeself gzip -9)" "$(fixed "$compile_s" 2)" "$(fixed "$makeself_s" 2)" \
      "$(fixed "$(calc "$compile_s / $makeself_s")" 2)" "—" "—"
    row installer "installer size, B (vs makeself gzip -9)" "$installer_bytes" "$makeself_bytes" \
      "$(fixed "$(calc "$installer_bytes / $makeself_bytes")" 4)" "—" "—"
  fi
  ratio=$(calc "$compile_s / $pigz_s")
  size_ratio=$(calc "$installer_bytes / $pigz_bytes")
  row installer "compile at maximum, s (vs tar \| pigz -9 -p 2; aim 0.60)" "$(fixed "$compile_s" 2)" "$(fixed "$pigz_s" 2)" \
    "$(fixed "$ratio" 2)" "≤ 0.75" "$(meets "$ratio" "<=" 0.75)"
  row installer "installer size at maximum, B (vs tar \| pigz -9)" "$installer_bytes" "$pigz_bytes" \
    "$(fixed "$size_ratio" 4)" "≤ 1.010" "$(meets "$size_ratio" "<=" 1.010)"
  local compile_cpu pigz_cpu
  compile_cpu=$(cpu_of "$OUT/compile.json" 0)
  pigz_cpu=$(cpu_of "$OUT/compile.json" 2)
  row installer "compile at maximum, CPU s user+sys (vs tar \| pigz -9 -p 2)" "$(fixed "$compile_cpu" 2)" \
    "$(fixed "$pigz_cpu" 2)" "$(fixed "$(calc "$compile_cpu / $pigz_cpu")" 2)" "—" "—"
  local default_s pigz6_s default_bytes pigz6_bytes
  default_s=$(median_of "$OUT/compile.json" 3)
  pigz6_s=$(median_of "$OUT/compile.json" 4)
  default_bytes=$(file_bytes "$WORK/installer-default.exe")
  pigz6_bytes=$(file_bytes "$WORK/corpus-pigz6.tar.gz")
  ratio=$(calc "$default_s / $pigz6_s")
  row installer "compile at default, s (vs tar \| pigz -6 -p 2)" "$(fixed "$default_s" 2)" "$(fixed "$pigz6_s" 2)" \
    "$(fixed "$ratio" 2)" "≤ 0.40" "$(meets "$ratio" "<=" 0.40)"
  size_ratio=$(calc "$default_bytes / $pigz6_bytes")
  row installer "installer size at default, B (vs tar \| pigz -6)" "$default_bytes" "$pigz6_bytes" \
    "$(fixed "$size_ratio" 4)" "≤ 1.030" "$(meets "$size_ratio" "<=" 1.030)"
  compile_cpu=$(cpu_of "$OUT/compile.json" 3)
  pigz_cpu=$(cpu_of "$OUT/compile.json" 4)
  row installer "compile at default, CPU s user+sys (vs tar \| pigz -6 -p 2)" "$(fixed "$compile_cpu" 2)" \
    "$(fixed "$pigz_cpu" 2)" "$(fixed "$(calc "$compile_cpu / $pigz_cpu")" 2)" "—" "—"
  rss_kib=$(grep -E '^[0-9]+$' "$rss" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  row installer "compile peak resident memory, MiB (median of runs, both levels)" "$(fixed "$(calc "$rss_kib / 1024")" 1)" "—" "—" \
    "≤ 128" "$(meets "$(calc "$rss_kib / 1024")" "<=" 128)"

  # Extraction into a fresh folder each run.
  local stub_options=(--target "$WORK/x-installer")
  local stub_help
  stub_help=$("$WORK/installer.exe" --help 2>&1 || true)
  if grep -q -- --quiet <<<"$stub_help"; then stub_options+=(--quiet); fi
  log "timing extraction: the installer against tar xzf"
  if ! hyperfine_json "$OUT/extract.json" \
    --prepare "rm -rf '$WORK/x-installer' '$WORK/x-tar' && mkdir -p '$WORK/x-tar'" \
    "'$WORK/installer.exe' ${stub_options[*]} >/dev/null" \
    "tar xzf '$WORK/corpus-pigz.tar.gz' -C '$WORK/x-tar'"; then
    note "installer: extraction failed (run $WORK/installer.exe --target DIR to see why); its row is skipped"
    return
  fi
  local extract_s untar_s
  extract_s=$(median_of "$OUT/extract.json" 0)
  untar_s=$(median_of "$OUT/extract.json" 1)
  ratio=$(calc "$extract_s / $untar_s")
  row installer "extraction, s (installer --target vs tar xzf)" "$(fixed "$extract_s" 2)" "$(fixed "$untar_s" 2)" \
    "$(fixed "$ratio" 2)" "≤ 0.50" "$(meets "$ratio" "<=" 0.50)"
  row installer "extraction, CPU s user+sys (installer --target vs tar xzf)" "$(fixed "$(cpu_of "$OUT/extract.json" 0)" 2)" \
    "$(fixed "$(cpu_of "$OUT/extract.json" 1)" 2)" "$(fixed "$(calc "$(cpu_of "$OUT/extract.json" 0) / $(cpu_of "$OUT/extract.json" 1)")" 2)" "—" "—"
  rm -rf "$WORK/x-installer" "$WORK/x-tar"

  # Each level against plain zlib at that level, from the AddFiles runs above.
  if ! mirvo_option --level; then
    note "installer: mirvo build has no --level option yet; per-level rows skipped"
    return
  fi
  local level figures level_s
  for level in $LEVELS; do
    figures=$OUT/addfiles-$level.txt
    [[ -f $figures ]] || continue
    compile_script "$WORK/compile-$level.sh" "$level"
    if ! hyperfine_json "$OUT/compile-$level.json" --prepare "rm -f '$WORK/installer.exe'" "'$WORK/compile-$level.sh'"; then
      note "installer: the compilation at level $level failed; its row is skipped"
      continue
    fi
    level_s=$(median_of "$OUT/compile-$level.json" 0)
    installer_bytes=$(file_bytes "$WORK/installer.exe")
    row installer "compile --level $level: s, size B (vs plain zlib at that level, one thread)" \
      "$(fixed "$level_s" 2) s, $installer_bytes B" \
      "$(fixed "$(value zlib_seconds "$figures")" 2) s, $(value zlib_floor_bytes "$figures") B" \
      "$(fixed "$(calc "$level_s / $(value zlib_seconds "$figures")")" 2) / $(fixed "$(calc "$installer_bytes / $(value zlib_floor_bytes "$figures")")" 4)" \
      "—" "—"
  done
  # The installers and tarballs are hundreds of MB; a failed step above keeps them for a look.
  rm -rf "$WORK"
}

# Per kind of file: each top-level folder of the corpus (empty files aside) compiled at maximum and
# at default, side by side with tar | pigz -9 -p 2 and tar | pigz -6 -p 2 of the same folder. Sizes
# are the installers' less the stub, which every installer carries once whatever its content.
kind_rates() {
  local program
  for program in mirvo stub.exe; do
    [[ -x $BIN/$program ]] || { note "per kind: $BIN/$program does not exist yet; rows skipped"; return; }
  done
  "$BIN/mirvo" build --help >"$OUT/mirvo-build-help.txt" 2>&1 || true
  if ! mirvo_option --recurse || ! mirvo_option --level; then
    note "per kind: mirvo build needs --recurse and --level; rows skipped"
    return
  fi
  local stub_bytes kind kinds=()
  stub_bytes=$(file_bytes "$BIN/stub.exe")
  mapfile -t kinds < <(find "$CORPUS" -mindepth 1 -maxdepth 1 -type d ! -name empty -printf '%f\n' | sort)
  rm -rf "$WORK"
  mkdir -p "$WORK"
  for kind in "${kinds[@]}"; do
    local json=$OUT/kind-$kind.json
    compile_script "$WORK/kind-maximum.sh" maximum "$WORK/kind-maximum.exe" "$CORPUS/$kind"
    compile_script "$WORK/kind-default.sh" default "$WORK/kind-default.exe" "$CORPUS/$kind"
    log "timing the folder $kind at maximum and default against tar | pigz -9 and -6"
    if ! hyperfine_json "$json" \
      --prepare "rm -f '$WORK/kind-maximum.exe'" "'$WORK/kind-maximum.sh'" \
      --prepare true "tar cf - -C '$CORPUS' '$kind' | pigz -N -9 -p 2 > '$WORK/kind-9.tar.gz'" \
      --prepare "rm -f '$WORK/kind-default.exe'" "'$WORK/kind-default.sh'" \
      --prepare true "tar cf - -C '$CORPUS' '$kind' | pigz -N -6 -p 2 > '$WORK/kind-6.tar.gz'"; then
      note "per kind: compiling the folder $kind failed; its rows are skipped"
      continue
    fi
    local level pigz_level at index payload reference
    for level in maximum default; do
      if [[ $level == maximum ]]; then pigz_level=9 at=0; else pigz_level=6 at=2; fi
      payload=$(($(file_bytes "$WORK/kind-$level.exe") - stub_bytes))
      reference=$(file_bytes "$WORK/kind-$pigz_level.tar.gz")
      index=$((at + 1))
      row "per kind" "$kind at $level: size less the stub B, wall s, CPU s (vs tar \| pigz -$pigz_level -p 2)" \
        "$payload B, $(fixed "$(median_of "$json" "$at")" 2) s, $(fixed "$(cpu_of "$json" "$at")" 2) s" \
        "$reference B, $(fixed "$(median_of "$json" "$index")" 2) s, $(fixed "$(cpu_of "$json" "$index")" 2) s" \
        "$(fixed "$(calc "$payload / $reference")" 4) / $(fixed "$(calc "$(median_of "$json" "$at") / $(median_of "$json" "$index")")" 2) / $(fixed "$(calc "$(cpu_of "$json" "$at") / $(cpu_of "$json" "$index")")" 2)" \
        "—" "—"
    done
  done
  rm -rf "$WORK"
}

# --- Main ----------------------------------------------------------------------------------------

mkdir -p "$OUT"
install_missing
require hyperfine
require jq
if [[ ${BUILD:-1} != 0 ]]; then build; fi
CORPUS_ROOT=$CORPUS_ROOT "$BENCH_DIR/make-corpus.sh" "$SIZE_MB" "$MAKEUP" >"$OUT/corpus.txt"
NAME=${SIZE_MB}mb
[[ $MAKEUP == mixed ]] || NAME=${SIZE_MB}mb-$MAKEUP
CORPUS=$CORPUS_ROOT/$NAME
LIST=$CORPUS_ROOT/$NAME.list

if step verify; then verification_rate; fi
if step update; then update_pass_rates; fi
if step installer; then installer_rates; fi
if step kinds; then kind_rates; fi
# Trees of many small files (their own table); MANY_FILES="" skips them.
MANY_FILES=${MANY_FILES-10000 60000 100000}
if step many && [[ -n $MANY_FILES ]]; then
  # shellcheck disable=SC2086 # a list of counts
  BUILD_DIR=$BUILD_DIR RUNS=$RUNS OUT=$OUT "$BENCH_DIR/many-files.sh" $MANY_FILES >/dev/null ||
    note "many files: the benchmark failed; its table is missing"
fi

{
  echo "# Benchmark figures"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)), $RUNS runs per figure (medians), load average $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "MB = 10^6 bytes. Warm page cache throughout. On a shared machine the figures are noisy:"
  echo "ratios within one row were measured in the same run and are the figures to compare."
  echo
  echo '```'
  cat "$OUT/corpus.txt"
  echo '```'
  echo
  echo "| Area | Figure | Mirvo | Reference | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${ROWS[@]}"
  if [[ -f $OUT/many-files.md && -n $MANY_FILES ]] && step many; then
    echo
    echo "Trees of many small files (10 to 400 bytes, 100 to a folder), paths stored:"
    echo
    cat "$OUT/many-files.md"
  fi
  if ((${#NOTES[@]} > 0)); then
    echo
    echo "Notes:"
    printf '%s\n' "${NOTES[@]}"
  fi
} | tee "$RESULTS"
