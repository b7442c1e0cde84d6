#!/bin/sh
# Library throughput: copies a generated raw PPM, PGM and PBM of about 500 MB
# each, and a PPM of 16-bit samples, through the library (every row read and
# written) and compares, in the same run, with cat of the same file; both
# write their copy to a file.
# Prints the ratios and peak memory. With BASELINE set to the programs of an
# earlier build, its pm-copy is measured beside ours too (target at most
# 1.05 of its time; the 16-bit row only where that build reads it).
# Usage: [BASELINE=DIR] bench/library.sh BINDIR [MEGABYTES]
set -eu
bindir=${1:?usage: [BASELINE=DIR] library.sh BINDIR [MEGABYTES]}
mb=${2:-500}
copy=$bindir/pm-copy
[ -x "$copy" ] || { echo "library.sh: $copy not built" >&2; exit 1; }
before=${BASELINE:+$BASELINE/pm-copy}
if [ -n "$before" ] && [ ! -x "$before" ]; then echo "library.sh: $before not built" >&2; exit 1; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# image FILE MAGIC COLS BYTES_PER_ROW MAXVAL
image() {
    rows=$(( mb * 1024 * 1024 / $4 ))
    if [ "$2" = P4 ]; then printf '%s\n%d %d\n' "$2" "$3" "$rows"; else printf '%s\n%d %d\n%d\n' "$2" "$3" "$rows" "$5"; fi > "$1"
    head -c $(( rows * $4 )) /dev/urandom >> "$1"
}

# run NAME COMMAND...: one run, its output to a file; appends "seconds
# peak_kb" to $tmp/NAME. Fails (status 1) if the command does.
run() {
    name=$1
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$tmp/time" "$@" > "$tmp/out" || return 1
    end=$(date +%s%N)
    rm -f "$tmp/out"
    echo "$(( end - start )) $(tail -n 1 "$tmp/time")" >> "$tmp/$name"
}

# best NAME: "seconds peak_kb" of the fastest run.
best() { sort -n "$tmp/$1" | head -n 1 | awk '{ printf "%.3f %d\n", $1 / 1e9, $2 }'; }

printf '%-5s %6s %7s %7s %7s %8s %7s\n' format MB cat_s lib_s ratio before_s ratio
# The last row is a pixmap of 16-bit samples (maxval 65535, two bytes each).
for row in "PPM P6 6000 18000 255 2" "PGM P5 6000 6000 255 2" "PBM P4 48000 6000 1 4" "PPM16 P6 6000 36000 65535 3"; do
    set -- $row
    file=$tmp/in.$1
    image "$file" "$2" "$3" "$4" "$5"
    size=$(( $(wc -c < "$file") / 1024 / 1024 ))
    : > "$tmp/cat"; : > "$tmp/lib"; : > "$tmp/before"
    # Three rounds, the programs alternating.
    for i in 1 2 3; do
        run cat cat "$file"
        run lib "$copy" "$file"
        if [ -n "$before" ]; then run before "$before" "$file" 2> /dev/null || : > "$tmp/before"; fi
    done
    set -- "$1" "$6" $(best cat) $(best lib)
    ratio=$(awk -v a="$5" -v b="$3" 'BEGIN { printf "%.2f", a / b }')
    if [ -s "$tmp/before" ]; then
        set -- "$@" $(best before)
        vs=$(awk -v a="$5" -v b="$7" 'BEGIN { printf "%.2f", a / b }')
        verdict="   (target <= $2x cat, <= 1.05 before, < 16 MB)"
    else
        set -- "$@" - -
        vs=-
        verdict="   (target <= $2x cat, < 16 MB)"
    fi
    printf '%-5s %6d %7s %7s %7s %8s %7s %6d MB%s\n' "$1" "$size" "$3" "$5" "$ratio" "$7" "$vs" "$(( $6 / 1024 ))" "$verdict"
    rm -f "$file"
done
