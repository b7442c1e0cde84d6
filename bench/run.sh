#!/bin/sh
# Runs every benchmark script in bench/ against the programs in BINDIR.
set -eu
bindir=${1:?usage: run.sh BINDIR}
here=$(dirname "$0")
for script in "$here"/library.sh "$here"/filters.sh "$here"/peers.sh "$here"/colorcut.sh "$here"/sixel.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    sh "$script" "$bindir"
done
