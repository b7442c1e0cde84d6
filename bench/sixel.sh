#!/bin/sh
# The colour-map writers on photographs and on large images of few colours.
# Sizes: vtcolor-export -compact on python3-skimage's sample photographs
# reduced to 256 colours (convert NAME -strip +dither -colors 256 on one
# thread) beside the smallest exact sixel streams known for them (target at
# most 1.05 times), each stream decoded with libsixel's sixel2png and
# compared with the input at percent precision. Speed: vtcolor-export
# (default and -compact) beside img2sixel (target at most 0.2 of its time)
# and cmapimage-export beside cat (at most 12 times) on 24 Mpix of 216
# colours and on 22 Mpix of a photograph's 256. Lines:
#   case  ours  other  ratio  target  PASS|FAIL
# times the medians of RUNS (default 3) alternating runs.
# Exit status 1 when any line fails.
# Usage: bench/sixel.sh BINDIR
set -eu
bindir=${1:?usage: sixel.sh BINDIR}
bindir=$(cd "$bindir" && pwd)
runs=${RUNS:-3}
photos=${SKIMAGE_DATA:-/usr/lib/python3/dist-packages/skimage/data}
for tool in convert img2sixel sixel2png python3; do
    command -v "$tool" > /dev/null || { echo "sixel.sh: $tool is needed (make deps)" >&2; exit 1; }
done
[ -f "$photos/astronaut.png" ] || { echo "sixel.sh: python3-skimage's photographs are needed (make deps)" >&2; exit 1; }
tmp=$(mktemp -d "${BENCH_TMPDIR:-/dev/shm}/sixel.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

failures=0
verdict() {
    if [ "$1" = 1 ]; then result=PASS; else failures=$((failures + 1)); result=FAIL; fi
}
line() {  # line NAME OURS OTHER TARGET UNIT
    verdict "$(awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { print (a / b <= t) ? 1 : 0 }')"
    awk -v n="$1" -v a="$2" -v b="$3" -v t="$4" -v u="$5" -v r="$result" \
        'BEGIN { printf "%-44s %10s %10s %7.3f %7s  %s\n", n, a u, b u, a / b, "<=" t, r }'
}

# exact IMAGE.ppm STREAM: "1" when the stream decodes to the image's
# colours at percent precision (the decoder's 8-bit value within 1 of p%).
exact() {
    sed 's/\x90/\x1bP/; s/\x9c/\x1b\\/' "$2" > "$tmp/decode.six"
    sixel2png -i "$tmp/decode.six" -o "$tmp/decode.png"
    convert "$tmp/decode.png" -depth 8 ppm:"$tmp/decode.ppm"
    python3 - "$1" "$tmp/decode.ppm" <<'PY'
import re, sys
def read(name):
    b = open(name, 'rb').read()
    m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', b)
    return int(m.group(1)), int(m.group(2)), b[m.end():]
w, h, a = read(sys.argv[1])
w2, h2, b = read(sys.argv[2])
ok = (w, h) == (w2, h2) and all(abs(y - (x * 100 + 127) // 255 * 2.55) <= 1.01 for x, y in zip(a, b))
print(1 if ok else 0)
PY
}

printf '%-44s %10s %10s %7s %7s  %s\n' case ours other ratio target result
# The smallest exact streams known for the photographs, in bytes.
for entry in astronaut.png:317755 chelsea.png:219464 coffee.png:379081 hubble_deep_field.jpg:2580881 \
             rocket.jpg:287861; do
    name=${entry%%:*} best=${entry#*:}
    convert "$photos/$name" -strip +dither -colors 256 ppm:"$tmp/photo.ppm"
    "$bindir/vtcolor-export" -quiet -compact "$tmp/photo.ppm" > "$tmp/photo.six"
    line "-compact ${name%.*} / smallest exact" "$(wc -c < "$tmp/photo.six")" "$best" 1.05 ""
    verdict "$(exact "$tmp/photo.ppm" "$tmp/photo.six")"
    printf '%-44s %10s %10s %7s %7s  %s\n' "-compact ${name%.*} decodes exactly" - - - - "$result"
done

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# compare NAME TARGET SINK: the functions ours and theirs alternately, their
# output to SINK; the line of their median times.
compare() {
    : > "$tmp/a"; : > "$tmp/b"
    i=0
    while [ "$i" -lt "$runs" ]; do
        s=$(now); ours > "$3"; echo $(( $(now) - s )) >> "$tmp/a"
        s=$(now); theirs > "$3"; echo $(( $(now) - s )) >> "$tmp/b"
        i=$((i + 1))
    done
    line "$1" "$(median < "$tmp/a" | awk '{ printf "%.3f", $1 / 1e9 }')" \
        "$(median < "$tmp/b" | awk '{ printf "%.3f", $1 / 1e9 }')" "$2" s
}

"$bindir/gen-image" cube-ppm 6000 4000 > "$tmp/cube.ppm"
convert "$photos/hubble_deep_field.jpg" -strip +dither -colors 256 -sample 500% ppm:"$tmp/hubble.ppm"
for image in cube hubble; do
    input=$tmp/$image.ppm
    ours() { "$bindir/vtcolor-export" -quiet "$input"; }
    theirs() { img2sixel "$input"; }
    compare "vtcolor-export $image / img2sixel" 0.2 "$tmp/out"
    ours() { "$bindir/vtcolor-export" -quiet -compact "$input"; }
    compare "vtcolor-export -compact $image / img2sixel" 0.2 "$tmp/out"
    ours() { "$bindir/cmapimage-export" -quiet "$input"; }
    theirs() { cat "$input"; }
    compare "cmapimage-export $image / cat" 12 /dev/null
done

if [ "$failures" -gt 0 ]; then echo "sixel.sh: $failures line(s) FAIL"; exit 1; fi
