#!/bin/sh
# The suite against the pipe and against its peers, in one run: each program
# beside cat of the same input and beside the peers that do the same job
# (ImageMagick's convert on one thread with its resource limits raised,
# libsixel's img2sixel, libvips' vips on one thread), on generated inputs of
# 24-108 MB; peak memory on a 2000 x 20000 image. Against a peer both write
# their output to a file in the same scratch directory (in memory); against cat both
# write to /dev/null, so the ratio is the program's cost over reading the
# input. Each line:
#   case  ours_s  other_s  ratio  target  PASS|FAIL
# with times the medians of RUNS (default 3, 7 against a baseline) alternating
# runs of the two.
# With BASELINE set to the programs of an earlier build, every line instead
# sets the program beside the same program of that build, on the same input
# and the same way (target at most 1.05: no slower by more than 5%), and
# each memory line sets its peak beside that build's (at most 1% or
# 256 KiB more).
# Exit status 1 when any line fails.
# Usage: [BASELINE=DIR] bench/peers.sh BINDIR
set -eu
bindir=${1:?usage: [BASELINE=DIR] peers.sh BINDIR}
# Absolute, as some cases run the programs from the scratch directory.
bindir=$(cd "$bindir" && pwd)
baseline=${BASELINE:-}
if [ -n "$baseline" ]; then baseline=$(cd "$baseline" && pwd); fi
# Against a baseline the differences sought are small: more runs.
runs=${RUNS:-$([ -n "$baseline" ] && echo 7 || echo 3)}
for tool in convert img2sixel vips /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "peers.sh: $tool is needed (make deps)" >&2; exit 1; }
done
# The scratch directory lives in memory where it can (BENCH_TMPDIR, default
# /dev/shm), so the figures measure the programs rather than the disk.
tmp=$(mktemp -d "${BENCH_TMPDIR:-/dev/shm}/peers.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
out=$tmp/out

# ImageMagick on one thread, with the benchmarks' policy (bench/magick),
# which lets it hold the whole input.
export MAGICK_CONFIGURE_PATH="$(cd "$(dirname "$0")" && pwd)/magick" MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

# mean-filter runs the matrixfilter on PATH.
path=$PATH
PATH=$bindir:$path
gen=$bindir/gen-image
# Inputs: photo-like pixmap and graymap, thresholded bitmap, 256 colours.
"$gen" photo-ppm 4000 3000 > "$tmp/photo.ppm"      # 36 MB
"$gen" photo-pgm 6000 6000 > "$tmp/photo.pgm"      # 36 MB
"$gen" bitmap 16000 16000 > "$tmp/bits.pbm"        # 32 MB
"$gen" palette-ppm 4000 3000 > "$tmp/palette.ppm"  # 36 MB
"$gen" photo-ppm 2000 20000 > "$tmp/tall.ppm"
"$gen" photo-pgm 2000 20000 > "$tmp/tall.pgm"
"$gen" bitmap 2000 20000 > "$tmp/tall.pbm"

now() { date +%s%N; }

# elapsed FUNCTION: nanoseconds of one run of the function, output to $sink.
sink=$out
elapsed() {
    start=$(now)
    "$1" > "$sink"
    echo $(( $(now) - start ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

failures=0
# verdict OK: sets $result, counting failures (a plain call: a $(...) would
# count them in a subshell).
verdict() {
    if [ "$1" = 1 ]; then result=PASS; else failures=$((failures + 1)); result=FAIL; fi
}

printf '%-40s %9s %9s %8s %8s  %s\n' case ours_s other_s ratio target result

# The function ours run on the baseline's programs (its matrixfilter first
# on PATH for mean-filter).
baseline_ours() {
    bindir=$baseline PATH=$baseline:$path
    ours
    bindir=$here PATH=$here:$path
}
here=$bindir

# compare NAME TARGET: runs the functions ours and theirs alternately and
# checks median(ours) / median(theirs) <= TARGET. With a baseline, theirs is
# ours on the baseline's programs, and the target 1.05.
compare() {
    if [ -n "$baseline" ]; then
        theirs() { baseline_ours; }
        set -- "${1%% / *} / before" 1.05
    fi
    : > "$tmp/a"; : > "$tmp/b"
    i=0
    while [ "$i" -lt "$runs" ]; do
        elapsed ours >> "$tmp/a"
        elapsed theirs >> "$tmp/b"
        i=$((i + 1))
    done
    a=$(median < "$tmp/a"); b=$(median < "$tmp/b")
    verdict "$(awk -v a="$a" -v b="$b" -v t="$2" 'BEGIN { print (a / b <= t) ? 1 : 0 }')"
    awk -v n="$1" -v a="$a" -v b="$b" -v t="$2" -v r="$result" \
        'BEGIN { printf "%-40s %9.3f %9.3f %8.2f %8s  %s\n", n, a / 1e9, b / 1e9, a / b, "<=" t, r }'
}

# against_cat NAME TARGET INPUT: ours beside cat of INPUT.
against_cat() {
    cat_input=$3
    theirs() { cat "$cat_input"; }
    sink=/dev/null
    compare "$1 / cat" "$2"
    sink=$out
}

# peak_kb COMMAND...: the peak resident memory of one run, in KiB.
peak_kb() {
    /usr/bin/time -f %M -o "$tmp/time" "$@" > "$out"
    tail -n 1 "$tmp/time"
}

# least_peak_kb COMMAND...: the least of three runs' peaks, as start-up alone
# varies by a hundred KiB or so from run to run.
least_peak_kb() {
    for i in 1 2 3; do peak_kb "$@"; done | sort -n | head -n 1
}

# peak NAME LIMIT_MB COMMAND...: peak resident memory of one run, at most
# LIMIT_MB. With a baseline the same command on the baseline's programs
# (each argument naming one of ours names its own, its matrixfilter first on
# PATH) is measured too, the least peak of three runs each, and ours may
# not exceed the baseline's by more than 1% or 256 KiB, whichever is more.
peak() {
    name=$1 limit=$2
    shift 2
    if [ -n "$baseline" ]; then
        kb=$(least_peak_kb "$@")
        for arg; do
            case $arg in "$bindir"/*) arg=$baseline/${arg#"$bindir"/} ;; esac
            set -- "$@" "$arg"
            shift
        done
        before_kb=$(PATH=$baseline:$path least_peak_kb "$@")
        verdict "$(awk -v k="$kb" -v b="$before_kb" -v l="$limit" \
            'BEGIN { print (k / 1024 <= l && (k <= 1.01 * b || k <= b + 256)) ? 1 : 0 }')"
        awk -v n="${name} / before" -v k="$kb" -v b="$before_kb" -v l="$limit" -v r="$result" \
            'BEGIN { printf "%-40s %8.1fM %8.1fM %8.2f %7.1fM  %s\n", n, k / 1024, b / 1024, k / b, l, r }'
        return
    fi
    kb=$(peak_kb "$@")
    verdict "$(awk -v k="$kb" -v l="$limit" 'BEGIN { print (k / 1024 <= l) ? 1 : 0 }')"
    awk -v n="$name" -v k="$kb" -v l="$limit" -v r="$result" \
        'BEGIN { printf "%-40s %8.1fM %9s %8s %7.1fM  %s\n", n, k / 1024, "-", "-", l, r }'
}

# ---- convolution -------------------------------------------------------------
"$bindir/convmatrix-gen" 7 > "$tmp/blur.pgm"
"$bindir/mean-filter" -size 7 7 -dump "$tmp/box.pgm" "$tmp/photo.pgm" > /dev/null
# The same kernels for the peers, from the kernel image's weights 2v/M - 1
# (here times M, which the normalisation takes out again): a vips matrix
# ("w h scale offset", then the rows) and an ImageMagick kernel ("WxH:w,...").
kernel_files() {  # kernel_files KERNEL.pgm BASE
    awk -v base="$2" 'BEGIN { n = 0 }
        /^#/ { next }
        { for (i = 1; i <= NF; ++i) if ($i != "P2") v[++n] = $i }
        END {
            w = v[1]; h = v[2]; m = v[3]; sum = 0
            for (i = 0; i < w * h; ++i) { k[i] = 2 * v[4 + i] - m; sum += k[i] }
            mat = base ".mat"; printf "%d %d %d 0\n", w, h, sum > mat
            for (y = 0; y < h; ++y) { line = ""; for (x = 0; x < w; ++x) line = line (x ? " " : "") k[y * w + x]; print line > mat }
            kernel = w "x" h ":"; for (i = 0; i < w * h; ++i) kernel = kernel (i ? "," : "") k[i]
            print kernel > (base ".im")
        }' "$1"
}
kernel_files "$tmp/blur.pgm" "$tmp/blur"
kernel_files "$tmp/box.pgm" "$tmp/box"

ours() { "$bindir/matrixfilter" -normalize "$tmp/blur.pgm" "$tmp/photo.pgm"; }
theirs() { vips conv "$tmp/photo.pgm" "$tmp/vips.pgm" "$tmp/blur.mat" --precision integer --vips-concurrency=1; cat "$tmp/vips.pgm"; }
compare "matrixfilter 7x7 PGM / vips conv" 1.0
ours() { "$bindir/matrixfilter" -normalize "$tmp/box.pgm" "$tmp/photo.pgm"; }
theirs() { vips conv "$tmp/photo.pgm" "$tmp/vips.pgm" "$tmp/box.mat" --precision integer --vips-concurrency=1; cat "$tmp/vips.pgm"; }
compare "matrixfilter 7x7 uniform PGM / vips conv" 0.33
ours() { "$bindir/matrixfilter" -normalize "$tmp/blur.pgm" "$tmp/photo.ppm"; }
theirs() { convert "$tmp/photo.ppm" -define convolve:scale='!' -morphology Convolve "$(cat "$tmp/blur.im")" ppm:-; }
compare "matrixfilter 7x7 PPM / convert -convolve" 0.20
ours() { "$bindir/mean-filter" -size 7 7 "$tmp/photo.pgm"; }
theirs() { vips conv "$tmp/photo.pgm" "$tmp/vips.pgm" "$tmp/box.mat" --precision integer --vips-concurrency=1; cat "$tmp/vips.pgm"; }
compare "mean-filter 7 7 PGM / vips conv" 0.33
ours() { "$bindir/mean-filter" -size 7 7 "$tmp/photo.ppm"; }
theirs() { convert "$tmp/photo.ppm" -define convolve:scale='!' -morphology Convolve "$(cat "$tmp/box.im")" ppm:-; }
compare "mean-filter 7 7 PPM / convert -convolve" 0.20

# ---- exporters against their peers -----------------------------------------------
ours() { "$bindir/skyexport" "$tmp/photo.ppm"; }
theirs() { convert "$tmp/photo.ppm" fits:-; }
compare "skyexport PPM / convert fits" 0.20
ours() { "$bindir/skyexport" "$tmp/photo.pgm"; }
theirs() { convert "$tmp/photo.pgm" fits:-; }
compare "skyexport PGM / convert fits" 0.20
ours() { "$bindir/vtcolor-export" -quiet "$tmp/palette.ppm"; }
theirs() { img2sixel "$tmp/palette.ppm"; }
compare "vtcolor-export / img2sixel" 0.20

# ---- against cat of the same input ---------------------------------------------------
ours() { "$bindir/cmapimage-export" -quiet "$tmp/palette.ppm"; }
against_cat cmapimage-export 12 "$tmp/palette.ppm"
for prog in uibitmap-export oldxbitmap-export; do
    eval "ours() { \"\$bindir/$prog\" \"\$tmp/bits.pbm\"; }"
    against_cat "$prog" 60 "$tmp/bits.pbm"
done
ours() { "$bindir/sunglyph-export" "$tmp/bits.pbm"; }
against_cat sunglyph-export 50 "$tmp/bits.pbm"
ours() { "$bindir/textart-export" "$tmp/bits.pbm"; }
against_cat textart-export 60 "$tmp/bits.pbm"
ours() { "$bindir/bitmap-enlarge" 2 "$tmp/bits.pbm"; }
against_cat "bitmap-enlarge 2" 80 "$tmp/bits.pbm"
ours() { "$bindir/decprinter-export" "$tmp/bits.pbm"; }
against_cat decprinter-export 25 "$tmp/bits.pbm"
ours() { "$bindir/jitter" 3 "$tmp/photo.ppm"; }
against_cat "jitter 3" 30 "$tmp/photo.ppm"
"$bindir/sunglyph-export" "$tmp/bits.pbm" > "$tmp/glyph.txt"
ours() { "$bindir/sunglyph-import" "$tmp/glyph.txt"; }
against_cat sunglyph-import 25 "$tmp/glyph.txt"
ours() { "$bindir/lmbitmap-export" "$tmp/photo.pgm"; }
against_cat lmbitmap-export 12 "$tmp/photo.pgm"
"$bindir/lmbitmap-export" "$tmp/photo.pgm" > "$tmp/photo.lm"
ours() { "$bindir/lmbitmap-import" "$tmp/photo.lm"; }
against_cat lmbitmap-import 12 "$tmp/photo.lm"
# PostScript image data: the graymap's samples as hexadecimal, 72 digits a line.
tail -c 36000000 "$tmp/photo.pgm" | od -An -v -tx1 | tr -d ' \n' | fold -w 72 > "$tmp/photo.hex"
ours() { "$bindir/hexraster-import" 6000 6000 8 "$tmp/photo.hex"; }
against_cat hexraster-import 25 "$tmp/photo.hex"
"$bindir/textart-export" "$tmp/bits.pbm" > "$tmp/art.txt"
art_rows=$(wc -l < "$tmp/art.txt")
ours() { "$bindir/textart-import" "$art_rows" 8000 "$tmp/art.txt"; }
against_cat textart-import 35 "$tmp/art.txt"
ours() { "$bindir/edge-sharpen" "$tmp/photo.pgm"; }
against_cat edge-sharpen 6 "$tmp/photo.pgm"
ours() { "$bindir/recolor" "$tmp/photo.ppm"; }
against_cat recolor 4 "$tmp/photo.ppm"
ours() { "$bindir/emboss" "$tmp/photo.ppm"; }
against_cat emboss 4 "$tmp/photo.ppm"
(cd "$tmp" && "$bindir/channel-split" photo.ppm)
ours() { "$bindir/channel-merge" "$tmp/photo.red" "$tmp/photo.grn" "$tmp/photo.blu"; }
against_cat channel-merge 4 "$tmp/photo.ppm"

# ---- peak memory on 2000 x 20000 ----------------------------------------------------------
for prog in recolor emboss; do peak "$prog memory" 16 "$bindir/$prog" "$tmp/tall.ppm"; done
peak "edge-sharpen memory" 16 "$bindir/edge-sharpen" "$tmp/tall.pgm"
peak "matrixfilter memory" 16 "$bindir/matrixfilter" -normalize "$tmp/blur.pgm" "$tmp/tall.ppm"
peak "mean-filter memory" 16 "$bindir/mean-filter" -size 7 7 "$tmp/tall.ppm"
for prog in bitmap-enlarge textart-export decprinter-export uibitmap-export oldxbitmap-export sunglyph-export \
            mosaicterm-export paintdoc-export; do
    if [ "$prog" = bitmap-enlarge ]; then peak "$prog memory" 16 "$bindir/$prog" 2 "$tmp/tall.pbm"
    else peak "$prog memory" 16 "$bindir/$prog" "$tmp/tall.pbm"; fi
done
peak "paintdoc-export memory, 16000 x 16000" 16 "$bindir/paintdoc-export" "$tmp/bits.pbm"
peak "lmbitmap-export memory" 16 "$bindir/lmbitmap-export" "$tmp/tall.pgm"
# channel-split writes its files beside its input's name: run it in $tmp
# (through an exec, so the count of failures stays in this shell).
peak "channel-split memory" 16 sh -c 'cd "$1" && exec "$2" tall.ppm' sh "$tmp" "$bindir/channel-split"
peak "channel-merge memory" 16 "$bindir/channel-merge" "$tmp/tall.red" "$tmp/tall.grn" "$tmp/tall.blu"
# skyexport holds the image: at most 1.1 bytes a sample and a few MB.
peak "skyexport memory, PGM" "$(awk 'BEGIN { print 1.1 * 2000 * 20000 / 1048576 + 4 }')" "$bindir/skyexport" "$tmp/tall.pgm"
peak "skyexport memory, PPM" "$(awk 'BEGIN { print 1.1 * 3 * 2000 * 20000 / 1048576 + 4 }')" "$bindir/skyexport" "$tmp/tall.ppm"
peak "skyexport memory, PBM" "$(awk 'BEGIN { print 1.1 * 2000 * 20000 / 1048576 + 4 }')" "$bindir/skyexport" "$tmp/tall.pbm"
glyph_mb=$(awk -v b="$(wc -c < "$tmp/glyph.txt")" 'BEGIN { print 1.5 * b / 1048576 }')
peak "sunglyph-import memory (1.5 x its data)" "$glyph_mb" "$bindir/sunglyph-import" "$tmp/glyph.txt"

if [ "$failures" -gt 0 ]; then echo "peers.sh: $failures line(s) FAIL"; exit 1; fi
