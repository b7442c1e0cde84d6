#!/bin/sh
# Library throughput: copies a generated raw PPM, PGM and PBM of about 500 MB
# each, and a PPM of 16-bit samples, through the library (every row read and
# written) and compares, in the same run, with cat of the same file; both
# write their copy to a file.
# Prints the ratios and peak memory.
# Usage: bench/library.sh BINDIR [MEGABYTES]
set -eu
bindir=${1:?usage: library.sh BINDIR [MEGABYTES]}
mb=${2:-500}
copy=$bindir/pm-copy
[ -x "$copy" ] || { echo "library.sh: $copy not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# image FILE MAGIC COLS BYTES_PER_ROW MAXVAL
image() {
    rows=$(( mb * 1024 * 1024 / $4 ))
    if [ "$2" = P4 ]; then printf '%s\n%d %d\n' "$2" "$3" "$rows"; else printf '%s\n%d %d\n%d\n' "$2" "$3" "$rows" "$5"; fi > "$1"
    head -c $(( rows * $4 )) /dev/urandom >> "$1"
}

# best of three runs: "seconds peak_kb"
measure() {
    best=""
    for i in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" > "$tmp/out"
        rm -f "$tmp/out"
        t=$(cut -d' ' -f1 "$tmp/time"); m=$(cut -d' ' -f2 "$tmp/time")
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; mem=$m; fi
    done
    echo "$best $mem"
}

printf '%-5s %8s %8s %8s %8s %12s\n' format MB cat_s lib_s ratio peak_MB
# The last row is a pixmap of 16-bit samples (maxval 65535, two bytes each).
for row in "PPM P6 6000 18000 255 2" "PGM P5 6000 6000 255 2" "PBM P4 48000 6000 1 4" "PPM16 P6 6000 36000 65535 3"; do
    set -- $row
    file=$tmp/in.$1
    image "$file" "$2" "$3" "$4" "$5"
    size=$(( $(wc -c < "$file") / 1024 / 1024 ))
    set -- "$1" "$6" $(measure cat "$file") $(measure "$copy" "$file")
    ratio=$(echo "scale=2; $5 / ($3 + 0.001)" | bc)
    printf '%-5s %8d %8s %8s %8s %12s   (target <= %sx, < 16 MB)\n' "$1" "$size" "$3" "$5" "$ratio" "$(( $6 / 1024 ))" "$2"
    rm -f "$file"
done
