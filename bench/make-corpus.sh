#!/usr/bin/env bash
# Builds a benchmark corpus from the files of this machine's installed packages. Two make-ups:
#
#   mixed      (the default) copies of real sources and headers, documentation text, shared
#              libraries, executables and already-compressed data, plus two files over 20 MiB made
#              by joining libraries and compressed files (so the big-file path of the archive
#              writer runs) and a few empty files. Folders: sources, docs, compressed, executables,
#              libraries, big, empty.
#   programs   an application tree: two thirds programs and shared libraries (ELF), among them
#              the two smallest real ELF files over 20 MiB; a quarter text (sources, headers,
#              scripts, documentation); 8% already-compressed files (PNG, jar, jmod, gz, whl,
#              zip...); and a few empty files. Folders: elf/{big,libraries,programs},
#              text/{sources,docs}, compressed, empty. The benchmark's figures per kind are those
#              of the top-level folders.
#   smallfiles a tree of many small files, as a source tree, a documentation set or an
#              interpreter's environment is: no file over 1 MiB, text-heavy (sources and scripts
#              45%, documentation 10%), programs and libraries (30%), already-compressed files
#              (12%), some empty files; about 24 KB a file. Folders: text/{sources,docs}, elf,
#              compressed, empty.
#
#   bench/make-corpus.sh [SIZE] [MAKEUP]   SIZE in MB (10^6 bytes), default 300, at least 100;
#                                          MAKEUP mixed, programs or smallfiles, default mixed
#
# Environment: CORPUS_ROOT, the folder the corpora go to, default bench/corpus.
#
# The corpus lands in CORPUS_ROOT/<NAME>/ (NAME is <SIZE>mb for the mixed make-up and
# <SIZE>mb-programs for the other), with its file list in CORPUS_ROOT/<NAME>.list (one absolute path
# a line, sorted) and its description in CORPUS_ROOT/<NAME>.txt. The selection is deterministic for
# a given machine: candidates are sorted by path and taken at an even stride until each kind's
# share is reached. A corpus that is already complete is left alone. When this machine has too few
# programs and libraries for the programs make-up and the script runs as root, it installs a few
# Debian packages that bring large ones.
set -euo pipefail
export LC_ALL=C

SIZE_MB=${1:-300}
MAKEUP=${2:-mixed}
if ! [[ $SIZE_MB =~ ^[0-9]+$ ]] || ((SIZE_MB < 100)) || [[ $MAKEUP != mixed && $MAKEUP != programs && $MAKEUP != smallfiles ]]; then
  echo "usage: $0 [SIZE_MB] [mixed|programs|smallfiles]   (SIZE_MB is a whole number, at least 100)" >&2
  exit 2
fi

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORPUS_ROOT=${CORPUS_ROOT:-$BENCH_DIR/corpus}
NAME=${SIZE_MB}mb
[[ $MAKEUP == mixed ]] || NAME=${SIZE_MB}mb-$MAKEUP
CORPUS=$CORPUS_ROOT/$NAME
LIST=$CORPUS_ROOT/$NAME.list
DESCRIPTION=$CORPUS_ROOT/$NAME.txt

# Two files above the 20,971,520-byte limit for in-memory compression.
BIG_BINARY_BYTES=$((25 * 1024 * 1024))
BIG_COMPRESSED_BYTES=$((21 * 1024 * 1024))
EMPTY_FILES=16
# No single ordinary file may dominate a kind's share. A copy's name (its source path, see
# copy_kind) is kept within the 100 characters that a ustar member name holds, so the tar-based
# tools that the benchmarks compare with can pack every file too.
MAX_FILE_BYTES=$((8 * 1024 * 1024))
[[ $MAKEUP != smallfiles ]] || MAX_FILE_BYTES=$((1024 * 1024))
MAX_PATH_CHARS=100
# Already-compressed data comes as thousands of tiny man pages otherwise.
declare -A MIN_FILE_BYTES=([sources]=1 [docs]=1 [compressed]=16384 [executables]=1 [libraries]=1
  [programs]=1 [archives]=16384 [bigelf]=$((20 * 1024 * 1024 + 1)))
# The largest ordinary file of a kind; the programs make-up takes real ELF files over 20 MiB, up
# to 64 MiB.
declare -A MAX_BYTES=([bigelf]=$((64 * 1024 * 1024)))

describe() {
  cat "$DESCRIPTION"
}

if [[ -d $CORPUS && -s $DESCRIPTION && -s $LIST ]]; then
  describe
  exit 0
fi

mkdir -p "$CORPUS_ROOT"
WORK=$CORPUS.partial
rm -rf "$WORK" "$CORPUS"
mkdir -p "$WORK"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# only_elf: passes on the "size<TAB>path" lines whose file starts as an ELF file does (one process
# for all of them: a shell loop is far too slow over /usr/lib).
only_elf() {
  perl -ne 'chomp; my ($size, $path) = split /\t/, $_, 2; my $magic = "";
    if (open(my $in, "<", $path)) { read($in, $magic, 4); close($in); }
    print "$size\t$path\n" if $magic eq "\x7fELF";'
}

# candidates KIND: "size<TAB>path" lines, sorted by path, of the regular files of one kind.
candidates() {
  local kind=$1
  case $kind in
    sources)
      find /usr/include /usr/share -path /usr/share/doc -prune -o -type f -size +0 \
        \( -name '*.h' -o -name '*.hpp' -o -name '*.hh' -o -name '*.c' -o -name '*.cc' \
        -o -name '*.cpp' -o -name '*.py' -o -name '*.pl' -o -name '*.pm' -o -name '*.js' \
        -o -name '*.rb' -o -name '*.el' -o -name '*.tcl' -o -name '*.lua' -o -name '*.cmake' \
        -o -name '*.sh' \) -printf '%s\t%p\n'
      ;;
    docs)
      find /usr/share/doc /usr/share/common-licenses -type f -size +0 \
        ! -name '*.gz' ! -name '*.xz' ! -name '*.bz2' ! -name '*.zst' ! -name '*.zip' \
        ! -name '*.png' ! -name '*.jpg' ! -name '*.gif' ! -name '*.svg' ! -name '*.ico' \
        -printf '%s\t%p\n'
      ;;
    compressed)
      find /usr/share -type f -size +0 \
        \( -name '*.gz' -o -name '*.xz' -o -name '*.bz2' -o -name '*.zst' -o -name '*.zip' \
        -o -name '*.jar' -o -name '*.deb' -o -name '*.png' -o -name '*.jpg' -o -name '*.jpeg' \
        -o -name '*.gif' -o -name '*.woff' -o -name '*.woff2' -o -name '*.ogg' \) \
        -printf '%s\t%p\n'
      ;;
    executables)
      find /usr/bin -type f -size +0 -printf '%s\t%p\n'
      ;;
    libraries)
      find /usr/lib -type f -size +0 \( -name '*.so' -o -name '*.so.*' \) -printf '%s\t%p\n'
      ;;
    programs)
      # Executables wherever packages put them, compilers' and tools' helpers in /usr/lib among them.
      find /usr/bin /usr/sbin /usr/libexec /usr/lib -type f -size +0 -perm -u+x \
        ! -name '*.so' ! -name '*.so.*' -printf '%s\t%p\n' 2>/dev/null
      ;;
    bigelf)
      find /usr/bin /usr/sbin /usr/lib -type f -size +20M -printf '%s\t%p\n' 2>/dev/null
      ;;
    archives)
      # Application trees ship their compressed resources beside the programs: images, Java
      # archives and modules, Python wheels, gzip files.
      find /usr/share /usr/lib -type f -size +0 \
        \( -name '*.gz' -o -name '*.xz' -o -name '*.bz2' -o -name '*.zst' -o -name '*.zip' \
        -o -name '*.jar' -o -name '*.jmod' -o -name '*.whl' -o -name '*.png' -o -name '*.jpg' \
        -o -name '*.woff' -o -name '*.woff2' -o -name '*.ogg' \) -printf '%s\t%p\n' 2>/dev/null
      ;;
  esac | awk -F'\t' -v max="${MAX_BYTES[$kind]:-$MAX_FILE_BYTES}" -v least="${MIN_FILE_BYTES[$kind]}" \
    -v longest="$MAX_PATH_CHARS" 'NF == 2 && $1 >= least && $1 <= max && length($2) <= longest' | sort -t$'\t' -k2,2 |
    case $kind in
      executables | libraries | programs | bigelf) only_elf ;;
      *) cat ;;
    esac
}

# pick BUDGET: reads sorted "size<TAB>path" lines and prints the chosen ones. Every k-th file is
# taken (k from the candidates' total against the budget) until the budget is reached; when the
# stride falls short, the files passed over are taken in order.
pick() {
  awk -F'\t' -v budget="$1" '
    { size[NR] = $1; path[NR] = $2; total += $1 }
    END {
      if (NR == 0) exit
      k = int(total / budget); if (k < 1) k = 1
      sum = 0
      for (i = 1; i <= NR && sum < budget; i++)
        if ((i - 1) % k == 0) { taken[i] = 1; sum += size[i] }
      for (i = 1; i <= NR && sum < budget; i++)
        if (!(i in taken)) { taken[i] = 1; sum += size[i] }
      for (i = 1; i <= NR; i++) if (i in taken) print size[i] "\t" path[i]
    }'
}

COPIED=0
# copy_kind KIND BUDGET [FOLDER]: copies the chosen files of one kind in one tar pipe (a process per
# file is far too slow on a busy machine) into FOLDER (default: the kind's name); leaves the bytes
# copied in COPIED. Each copy is named for its whole source path with "/" turned into "_", which
# keeps every name in the corpus unique, as the installer's stored names (file names without
# folders) must be.
copy_kind() {
  local kind=$1 budget=$2 folder=${3:-$1}
  mkdir -p "$WORK/$folder"
  candidates "$kind" | pick "$budget" | cut -f2 | sed 's,^/,,' >"$SCRATCH/$kind.list"
  if [[ -s $SCRATCH/$kind.list ]]; then
    tar -C / -cf - --hard-dereference --verbatim-files-from --files-from="$SCRATCH/$kind.list" |
      tar -xf - -C "$WORK/$folder" --transform 's,/,_,g'
  fi
  COPIED=$(find "$WORK/$folder" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
}

# copy_first KIND COUNT FOLDER: copies the COUNT smallest candidates of a kind (the first in path
# order among equals); leaves the bytes copied in COPIED.
copy_first() {
  local kind=$1 count=$2 folder=$3
  mkdir -p "$WORK/$folder"
  candidates "$kind" | sort -t$'\t' -k1,1n -k2,2 | head -n "$count" | cut -f2 | sed 's,^/,,' >"$SCRATCH/$kind.list"
  if (($(wc -l <"$SCRATCH/$kind.list") < count)); then
    echo "make-corpus: fewer than $count $kind on this machine" >&2
    exit 1
  fi
  tar -C / -cf - --hard-dereference --verbatim-files-from --files-from="$SCRATCH/$kind.list" |
    tar -xf - -C "$WORK/$folder" --transform 's,/,_,g'
  COPIED=$(find "$WORK/$folder" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
}

# kind_bytes KIND: the bytes of all candidates of a kind.
kind_bytes() { candidates "$1" | awk -F'\t' '{s += $1} END {print s + 0}'; }

# Debian packages that bring large programs and libraries, for a machine that has too few.
ELF_PACKAGES="llvm-14 clang-14 gcc-12 g++-12 gfortran-12 libz3-4 openjdk-17-jre-headless libicu72 mesa-va-drivers"

# make_big NAME BYTES KIND: one file of exactly BYTES bytes, the concatenation of the first
# candidates of a kind (files of 64 KiB and more, in path order) cut to length.
make_big() {
  local name=$1 bytes=$2 kind=$3 sum=0 size path
  mkdir -p "$WORK/big"
  : >"$SCRATCH/parts"
  while IFS=$'\t' read -r size path && ((sum < bytes)); do
    printf '%s\n' "$path" >>"$SCRATCH/parts"
    sum=$((sum + size))
  done < <(candidates "$kind" | awk -F'\t' '$1 >= 65536')
  if ((sum < bytes)); then
    echo "make-corpus: not enough $kind on this machine for a file of $bytes bytes" >&2
    exit 1
  fi
  local target=$WORK/big/$name
  xargs -d '\n' cat -- <"$SCRATCH/parts" >"$target"
  truncate -s "$bytes" "$target"
}

target_bytes=$((SIZE_MB * 1000000))
echo "make-corpus: building $CORPUS (at least $SIZE_MB MB, $MAKEUP) from this machine's packages" >&2

make_empty() {
  mkdir -p "$WORK/empty"
  for ((i = 1; i <= EMPTY_FILES; i++)); do
    : >"$WORK/empty/empty-$(printf '%02d' "$i").txt"
  done
}

describe_kinds() {
  local folder
  for folder in "$@"; do
    find "$CORPUS/$folder" -type f -printf '%s\n' |
      awk -v kind="$folder" '{s += $1; n++} END {printf "  %-18s %6d files %9.1f MB\n", kind, n, s / 1e6}'
  done
}

if [[ $MAKEUP == smallfiles ]]; then
  make_empty
  done_bytes=0
  for share in text/docs:docs:10 compressed:archives:12 elf:programs:10 text/sources:sources:45; do
    folder=${share%%:*}
    rest=${share#*:}
    copy_kind "${rest%%:*}" $((target_bytes * ${rest##*:} / 100)) "$folder"
    done_bytes=$((done_bytes + COPIED))
  done
  # Libraries take what the other kinds left, beside the programs.
  mkdir -p "$WORK/elf-libraries"
  copy_kind libraries $((target_bytes - done_bytes)) elf-libraries
  done_bytes=$((done_bytes + COPIED))
  mv "$WORK/elf-libraries"/* "$WORK/elf/" 2>/dev/null || true
  rmdir "$WORK/elf-libraries"
  if ((done_bytes < target_bytes * 9 / 10)); then
    echo "make-corpus: this machine holds only $done_bytes bytes of candidates" >&2
    exit 1
  fi
  mv "$WORK" "$CORPUS"
  find "$CORPUS" -type f | sort >"$LIST"
  {
    total=$(find "$CORPUS" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    count=$(wc -l <"$LIST")
    awk -v t="$total" -v n="$count" -v name="$NAME" \
      'BEGIN { printf "corpus %s: %d files, %.1f MB (%.1f MiB), %.1f KB a file\n", name, n, t / 1e6, t / 1048576, t / n / 1e3 }'
    describe_kinds text text/sources text/docs elf compressed empty
  } >"$DESCRIPTION"
  describe
  exit 0
fi

if [[ $MAKEUP == programs ]]; then
  # ELF: two thirds of the whole, the two big files included, libraries three fifths of the rest;
  # text: a quarter, sources two thirds of it; compressed: 8%. Libraries come last and take what
  # the other kinds left.
  elf_bytes=$((target_bytes * 2 / 3))
  if (($(kind_bytes libraries) + $(kind_bytes programs) < elf_bytes * 3 / 2)) && [[ $(id -u) == 0 ]]; then
    echo "make-corpus: few programs and libraries here; installing $ELF_PACKAGES" >&2
    apt-get update -qq >/dev/null || true
    # shellcheck disable=SC2086 # a list of packages
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $ELF_PACKAGES >/dev/null ||
      echo "make-corpus: some of the packages could not be installed" >&2
  fi
  copy_first bigelf 2 elf/big
  done_bytes=$COPIED
  make_empty
  for share in text/sources:sources:17 text/docs:docs:8 compressed:archives:8; do
    folder=${share%%:*}
    rest=${share#*:}
    copy_kind "${rest%%:*}" $((target_bytes * ${rest##*:} / 100)) "$folder"
    done_bytes=$((done_bytes + COPIED))
  done
  copy_kind programs $(((elf_bytes - $(find "$WORK/elf/big" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')) * 2 / 5)) elf/programs
  done_bytes=$((done_bytes + COPIED))
  copy_kind libraries $((target_bytes - done_bytes)) elf/libraries
  done_bytes=$((done_bytes + COPIED))
  if ((done_bytes < target_bytes)); then
    echo "make-corpus: this machine holds only $done_bytes bytes of candidates" >&2
    exit 1
  fi
  mv "$WORK" "$CORPUS"
  find "$CORPUS" -type f | sort >"$LIST"
  {
    total=$(find "$CORPUS" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    count=$(wc -l <"$LIST")
    awk -v t="$total" -v n="$count" -v name="$NAME" \
      'BEGIN { printf "corpus %s: %d files, %.1f MB (%.1f MiB)\n", name, n, t / 1e6, t / 1048576 }'
    describe_kinds elf elf/big elf/libraries elf/programs text text/sources text/docs compressed empty
    echo "  big files:   $(cd "$CORPUS/elf/big" && find . -type f -printf '%f (%s bytes) ' | sed 's/ $//')"
    echo "  compressed:  $(find "$CORPUS/compressed" -type f | sed -n 's/.*\.\([A-Za-z0-9]*\)$/\1/p' | sort | uniq -c | sort -rn | head -8 | awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}')"
  } >"$DESCRIPTION"
  describe
  exit 0
fi

make_big big-libraries.bin "$BIG_BINARY_BYTES" libraries
make_big big-compressed.dat "$BIG_COMPRESSED_BYTES" compressed
make_empty

ordinary=$((target_bytes - BIG_BINARY_BYTES - BIG_COMPRESSED_BYTES))
done_bytes=$((BIG_BINARY_BYTES + BIG_COMPRESSED_BYTES))
# Shares of the ordinary files; libraries come last and take up whatever another kind could not
# supply on this machine.
for share in sources:30 docs:5 compressed:20 executables:15; do
  kind=${share%%:*}
  budget=$((ordinary * ${share##*:} / 100))
  copy_kind "$kind" "$budget"
  done_bytes=$((done_bytes + COPIED))
done
copy_kind libraries $((target_bytes - done_bytes))
done_bytes=$((done_bytes + COPIED))
if ((done_bytes < target_bytes)); then
  echo "make-corpus: this machine holds only $done_bytes bytes of candidates" >&2
  exit 1
fi

mv "$WORK" "$CORPUS"
find "$CORPUS" -type f | sort >"$LIST"

{
  total=$(find "$CORPUS" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  count=$(wc -l <"$LIST")
  awk -v t="$total" -v n="$count" -v name="$NAME" \
    'BEGIN { printf "corpus %s: %d files, %.1f MB (%.1f MiB)\n", name, n, t / 1e6, t / 1048576 }'
  for kind in sources docs compressed executables libraries big empty; do
    find "$CORPUS/$kind" -type f -printf '%s\n' |
      awk -v kind="$kind" '{s += $1; n++} END {printf "  %-12s %6d files %9.1f MB\n", kind, n, s / 1e6}'
  done
  echo "  big files:   $(cd "$CORPUS/big" && find . -type f -printf '%f (%s bytes) ' | sed 's/ $//')"
} >"$DESCRIPTION"
describe
