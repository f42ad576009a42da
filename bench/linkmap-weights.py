#!/usr/bin/env python3
"""What each part of a program weighs, from the linker's map (-Wl,-Map,FILE).

Usage: bench/linkmap-weights.py MAP [--objects N]

Sums the input sections kept in the program's loaded output sections (code, read-only data,
unwind tables, data; not .bss, which takes no room in the file) by the archive or the object
they come from, and prints a table, heaviest first. With --objects N, also the N heaviest
members of each archive. Garbage-collected sections (--gc-sections) are left out, as the map
lists them apart.
"""
import re
import sys
from collections import defaultdict

LOADED = (".text", ".rodata", ".data", ".eh_frame", ".gcc_except_table", ".init_array", ".fini_array",
          ".tdata", ".init", ".fini", ".got", ".data.rel.ro", ".preinit_array")


def part_of(source):
    """The archive's name (libz.a), or 'ours: <folder>' for the program's own objects."""
    m = re.match(r"(.*/)?([^/(]+\.a)\((.*)\)$", source)
    if m:
        return m.group(2), m.group(3)
    if re.search(r"\.ltrans\.o$", source):  # link-time optimisation mixes the program's own objects
        return "ours (LTO: folders mixed)", source.rsplit("/", 1)[-1]
    m = re.search(r"\.dir/(?:__/)*(.*)\.o$", source)
    if m:
        path = m.group(1)
        folder = path.split("/")[0] if "/" in path else "stub"
        return "ours: " + folder + "/", path
    return source.rsplit("/", 1)[-1], source


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    objects = int(sys.argv[sys.argv.index("--objects") + 1]) if "--objects" in sys.argv else 0
    weights = defaultdict(int)
    members = defaultdict(lambda: defaultdict(int))
    in_map = False
    output = None
    pending = None  # an input section whose address and size are on the next line
    with open(sys.argv[1], errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_map = True
                continue
            if not in_map:
                continue
            m = re.match(r"^(\.[^\s]+)\s", line) or re.match(r"^(\.[^\s]+)$", line)
            if m and not line.startswith(" "):
                output = m.group(1)
                pending = None
                continue
            if output is None or not any(output == s or output.startswith(s + ".") for s in LOADED):
                continue
            m = re.match(r"^ (\.[^\s]+|COMMON)\s*$", line)
            if m:
                pending = m.group(1)
                continue
            m = re.match(r"^\s+(?:(\.[^\s]+|COMMON)\s+)?(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$", line)
            if m and (m.group(1) or pending):
                size = int(m.group(3), 16)
                part, member = part_of(m.group(4).strip())
                weights[part] += size
                members[part][member] += size
            pending = None
    total = sum(weights.values())
    print(f"{'part':<32} {'bytes':>9} {'share':>6}")
    for part, size in sorted(weights.items(), key=lambda kv: -kv[1]):
        print(f"{part:<32} {size:>9} {100.0 * size / total:>5.1f}%")
        for member, msize in sorted(members[part].items(), key=lambda kv: -kv[1])[:objects]:
            print(f"    {member:<28} {msize:>9}")
    print(f"{'total (loaded sections)':<32} {total:>9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
