#!/bin/sh
# colorcut on photographs: Debian's python3-skimage ships some (made PPM
# here with ImageMagick, never kept). Each line:
#   quality: PSNR at 256 colours without dithering, ours and pngquant's best
#            (--speed 1 --nofs 256), photo by photo; ours must be at least as
#            high;
#   dither:  PSNR of the 4x4 block means, dithered and not; dithered must be
#            higher;
#   speed:   colorcut 256 beside ImageMagick's convert +dither -colors 256 on
#            one thread, on a photograph enlarged to 14 megapixels (medians
#            of RUNS, default 3, alternating); at most 0.2 of its time.
# With BASELINE set to the programs of an earlier build that has colorcut,
# also: its output on each photograph, plain and dithered, must be ours byte
# for byte, and ours at most 5% slower than it on the 14 megapixels (timed
# in the same alternation).
# Exit status 1 when any line fails.
# Usage: [BASELINE=DIR] bench/colorcut.sh BINDIR
set -eu
bindir=${1:?usage: [BASELINE=DIR] colorcut.sh BINDIR}
bindir=$(cd "$bindir" && pwd)
baseline=
if [ -n "${BASELINE:-}" ] && [ -x "$BASELINE/colorcut" ]; then baseline=$(cd "$BASELINE" && pwd)/colorcut; fi
runs=${RUNS:-3}
photos=${SKIMAGE_DATA:-/usr/lib/python3/dist-packages/skimage/data}
for tool in convert pngquant; do
    command -v "$tool" > /dev/null || { echo "colorcut.sh: $tool is needed (make deps)" >&2; exit 1; }
done
for prog in colorcut psnr; do
    [ -x "$bindir/$prog" ] || { echo "colorcut.sh: $bindir/$prog not built" >&2; exit 1; }
done
[ -d "$photos" ] || { echo "colorcut.sh: no photographs in $photos (python3-skimage; make deps)" >&2; exit 1; }
tmp=$(mktemp -d "${BENCH_TMPDIR:-/dev/shm}/colorcut.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# ImageMagick on one thread, with the benchmarks' policy (bench/magick),
# which lets it hold the whole image in memory.
export MAGICK_CONFIGURE_PATH="$(cd "$(dirname "$0")" && pwd)/magick" MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

failures=0
verdict() {
    if [ "$1" = 1 ]; then result=PASS; else failures=$((failures + 1)); result=FAIL; fi
}
psnr() { "$bindir/psnr" "$@"; }

printf '%-44s %9s %9s %8s  %s\n' case ours other target result
for photo in astronaut.png chelsea.png coffee.png rocket.jpg hubble_deep_field.jpg; do
    [ -f "$photos/$photo" ] || { echo "colorcut.sh: $photos/$photo is missing" >&2; exit 1; }
    name=${photo%.*}
    convert "$photos/$photo" -depth 8 -type TrueColor "ppm:$tmp/in.ppm"
    convert "$tmp/in.ppm" "png24:$tmp/in.png"
    pngquant --speed 1 --nofs --force --output "$tmp/pq.png" 256 "$tmp/in.png"
    convert "$tmp/pq.png" -depth 8 -type TrueColor "ppm:$tmp/pq.ppm"
    "$bindir/colorcut" 256 "$tmp/in.ppm" > "$tmp/ours.ppm"
    "$bindir/colorcut" -dither 256 "$tmp/in.ppm" > "$tmp/dithered.ppm"
    ours=$(psnr "$tmp/in.ppm" "$tmp/ours.ppm")
    theirs=$(psnr "$tmp/in.ppm" "$tmp/pq.ppm")
    verdict "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print (a >= b) ? 1 : 0 }')"
    printf '%-44s %9s %9s %8s  %s\n' "PSNR $name / pngquant" "$ours" "$theirs" ">=" "$result"
    dithered=$(psnr "$tmp/in.ppm" "$tmp/dithered.ppm" 4)
    plain=$(psnr "$tmp/in.ppm" "$tmp/ours.ppm" 4)
    verdict "$(awk -v a="$dithered" -v b="$plain" 'BEGIN { print (a > b) ? 1 : 0 }')"
    printf '%-44s %9s %9s %8s  %s\n' "4x4 PSNR $name -dither / plain" "$dithered" "$plain" ">" "$result"
    if [ -n "$baseline" ]; then
        "$baseline" 256 "$tmp/in.ppm" > "$tmp/base.ppm"
        "$baseline" -dither 256 "$tmp/in.ppm" > "$tmp/base-dithered.ppm"
        same=0
        cmp -s "$tmp/base.ppm" "$tmp/ours.ppm" && cmp -s "$tmp/base-dithered.ppm" "$tmp/dithered.ppm" && same=1
        verdict "$same"
        printf '%-44s %9s %9s %8s  %s\n' "output $name / baseline" "" "" "same" "$result"
    fi
done

# About 14 megapixels: the Hubble photograph (1000 x 872) enlarged four times.
convert "$photos/hubble_deep_field.jpg" -depth 8 -type TrueColor -resize 400% "ppm:$tmp/big.ppm"
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: > "$tmp/a"; : > "$tmp/b"; : > "$tmp/c"
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(now); "$bindir/colorcut" 256 "$tmp/big.ppm" > "$tmp/out.ppm"; echo $(( $(now) - start )) >> "$tmp/a"
    start=$(now); convert "$tmp/big.ppm" +dither -colors 256 ppm:- > "$tmp/out.ppm"; echo $(( $(now) - start )) >> "$tmp/b"
    if [ -n "$baseline" ]; then
        start=$(now); "$baseline" 256 "$tmp/big.ppm" > "$tmp/out.ppm"; echo $(( $(now) - start )) >> "$tmp/c"
    fi
    i=$((i + 1))
done
a=$(median < "$tmp/a"); b=$(median < "$tmp/b")
verdict "$(awk -v a="$a" -v b="$b" 'BEGIN { print (a / b <= 0.2) ? 1 : 0 }')"
awk -v a="$a" -v b="$b" -v r="$result" \
    'BEGIN { printf "%-44s %8.3fs %8.3fs %8s  %s (ratio %.3f)\n", "speed 14 MP / convert -colors", a / 1e9, b / 1e9, "<=0.2", r, a / b }'
if [ -n "$baseline" ]; then
    c=$(median < "$tmp/c")
    verdict "$(awk -v a="$a" -v c="$c" 'BEGIN { print (a / c <= 1.05) ? 1 : 0 }')"
    awk -v a="$a" -v c="$c" -v r="$result" \
        'BEGIN { printf "%-44s %8.3fs %8.3fs %8s  %s (ratio %.3f)\n", "speed 14 MP / baseline colorcut", a / 1e9, c / 1e9, "<=1.05", r, a / c }'
fi

if [ "$failures" -gt 0 ]; then echo "colorcut.sh: $failures line(s) FAIL"; exit 1; fi
