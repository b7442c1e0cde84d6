#!/bin/sh
# Filter throughput: runs recolor with no colour pairs, edge-sharpen, emboss
# and bitmap-enlarge 4 on generated noise images of about 100 MB each, and in
# the same run cat of the same input, all writing to /dev/null. Prints the
# best wall time of each, the ratio to cat, and peak memory from time -v.
# Usage: bench/filters.sh BINDIR [MEGABYTES] (REPEAT=n sets the runs per command)
set -eu
bindir=${1:?usage: filters.sh BINDIR [MEGABYTES]}
mb=${2:-100}
repeat=${REPEAT:-3}
for prog in recolor edge-sharpen emboss bitmap-enlarge; do
    [ -x "$bindir/$prog" ] || { echo "filters.sh: $bindir/$prog not built" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "filters.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# image FILE MAGIC COLS BYTES_PER_ROW: a square-ish raw map of random bytes.
image() {
    rows=$(( mb * 1000 * 1000 / $4 ))
    if [ "$2" = P4 ]; then printf 'P4\n%d %d\n' "$3" "$rows"; else printf '%s\n%d %d\n255\n' "$2" "$3" "$rows"; fi > "$1"
    head -c $(( rows * $4 )) /dev/urandom >> "$1"
}

now() { date +%s%N; }

# measure COMMAND...: best wall time over the runs and the peak resident
# size of that run, as "seconds kilobytes".
measure() {
    best=""
    mem=0
    i=0
    while [ "$i" -lt "$repeat" ]; do
        start=$(now)
        /usr/bin/time -v -o "$tmp/time" "$@" > /dev/null
        ns=$(( $(now) - start ))
        kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time")
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; mem=$kb; fi
        i=$(( i + 1 ))
    done
    awk -v ns="$best" -v kb="$mem" 'BEGIN { printf "%.3f %d\n", ns / 1e9, kb }'
}

printf '%-18s %6s %8s %9s %8s %10s %9s\n' program in_MB cat_s prog_s ratio cat_peak prog_peak
run() {
    name=$1 file=$2
    shift 2
    size=$(( $(wc -c < "$file") / 1000000 ))
    set -- $(measure cat "$file") $(measure "$@")
    awk -v n="$name" -v mb="$size" -v ct="$1" -v ck="$2" -v pt="$3" -v pk="$4" 'BEGIN {
        printf "%-18s %6d %8.3f %9.3f %8.1f %8.1fMB %7.1fMB\n", n, mb, ct, pt, pt / (ct > 0 ? ct : 0.001), ck / 1024, pk / 1024 }'
}

image "$tmp/in.ppm" P6 5800 $(( 5800 * 3 ))
run "recolor" "$tmp/in.ppm" "$bindir/recolor" "$tmp/in.ppm"
run "emboss" "$tmp/in.ppm" "$bindir/emboss" "$tmp/in.ppm"
rm -f "$tmp/in.ppm"

image "$tmp/in.pgm" P5 10000 10000
run "edge-sharpen" "$tmp/in.pgm" "$bindir/edge-sharpen" "$tmp/in.pgm"
rm -f "$tmp/in.pgm"

# Noise is the hard case for the enlarger: most pixels have corners to shape.
image "$tmp/in.pbm" P4 28000 3500
run "bitmap-enlarge 4" "$tmp/in.pbm" "$bindir/bitmap-enlarge" 4 "$tmp/in.pbm"
rm -f "$tmp/in.pbm"
