#!/bin/sh
# The suite's typical pipeline on a generated sample: channel 2 of a SPOT
# scene, edge-enhanced, written as FITS; then the FITS header cards.
# Usage: tests/demo.sh BINDIR
set -eu
bin=$(cd "${1:?usage: demo.sh BINDIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
out=${DEMO_OUT:-$here/demo-out}
mkdir -p "$out"

# 100 pixels by 200 lines; the window's last line (the fourth of its numbers)
# is the scene's, since the default window ends at line 3000.
python3 "$here/import/satscene-import/make-scene.py" 100 200 > "$out/scene.dat"
echo "\$ satscene-import -2 0 0 0 200 scene.dat | edge-sharpen | skyexport -min 0 -max 1 > scene.fits"
"$bin/satscene-import" -2 0 0 0 200 "$out/scene.dat" | "$bin/edge-sharpen" | "$bin/skyexport" -min 0 -max 1 > "$out/scene.fits"
echo
echo "FITS header of $out/scene.fits ($(wc -c < "$out/scene.fits") bytes):"
head -c 2880 "$out/scene.fits" | fold -w 80 | sed -e 's/ *$//' -e '/^$/d'
if command -v fitsverify > /dev/null 2>&1; then
    echo
    fitsverify -q "$out/scene.fits"
fi
