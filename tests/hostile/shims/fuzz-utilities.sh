#!/usr/bin/env bash
# AFL++ campaign on the utilities that tests/fuzz/fuzz.py cannot start as
# they are used (see run-utility): each runs with its input where it really
# reads it, all at once, for SECONDS each.
#
#   tests/hostile/shims/fuzz-utilities.sh AFL_BINDIR HOSTILE_CORPUS SECONDS OUT
#
# AFL_BINDIR holds the AFL++-instrumented programs, HOSTILE_CORPUS the
# generated hostile corpus (its small cases are the seeds, with the committed
# corpora of tests/fuzz/corpus/). boardsheet needs root for its private mount
# namespace. Findings stay in OUT/<target>/out/default/{crashes,hangs}; the
# script exits non-zero when there are any.
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 AFL_BINDIR HOSTILE_CORPUS SECONDS OUT" >&2
  exit 2
fi
B=$(cd "$1" && pwd)
C=$(cd "$2" && pwd)
SECS=$3
mkdir -p "$4"
W=$(cd "$4" && pwd)
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
D=$ROOT/tests/fuzz/dict
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:max_allocation_size_mb=1024
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=0

seeds() {  # corpus dest committed-name
  mkdir -p "$2"
  local case f s
  while IFS=$'\t' read -r case _; do
    f=$C/$1/$case
    s=$(stat -c %s "$f")
    if [ "$s" -gt 0 ] && [ "$s" -le 8192 ]; then cp "$f" "$2/"; fi
  done < "$C/$1/MANIFEST"
  if [ -d "$ROOT/tests/fuzz/corpus/$3" ]; then cp "$ROOT/tests/fuzz/corpus/$3"/* "$2/"; fi
}

fuzz() {  # target corpus committed-name afl-fuzz arguments...
  local name=$1 corpus=$2 committed=$3
  shift 3
  rm -rf "${W:?}/$name"
  mkdir -p "$W/$name/work"
  seeds "$corpus" "$W/$name/seeds" "$committed"
  local dict=()
  if [ -f "$D/$corpus.dict" ]; then dict=(-x "$D/$corpus.dict"); fi
  (cd "$W/$name/work" && afl-fuzz -i "$W/$name/seeds" -o "$W/$name/out" -V "$SECS" -t 3000 -m none "${dict[@]}" \
     "$@" > "$W/$name/afl.log" 2>&1) &
}

# The simulated cards cannot save (a directory stands where the new state
# would go), so their state files stay as they are from run to run.
for card in font palette state; do
  rm -rf "${W:?}/cards/$card"
  mkdir -p "$W/cards/$card/card.new"
  : > "$W/cards/$card/card"
done
python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes((i * 37 + i // 256) & 255 for i in range(8192)))" \
  "$W/cards/font8192"

VGA_SIM_STATE=$W/cards/font/card fuzz glyphtable-tool vgafont glyphtable-tool -- "$B/glyphtable-tool" -r @@
VGA_SIM_STATE=$W/cards/state/card fuzz glyphtable-tool-card vgastate glyphtable-tool-card \
  -f "$W/cards/state/card" -- "$B/glyphtable-tool" -r "$W/cards/font8192"
VGA_SIM_STATE=$W/cards/palette/card fuzz vgadac-load vgapalette vgadac-load -- "$B/vgadac-load" @@
mkdir -p "$W/root/Defaults" "$W/logs"
VORNSTEP_USER_ROOT=$W/root fuzz imageset-extract proplist imageset-extract \
  -f "$W/root/Defaults/VDWindowAttributes" -- "$B/imageset-extract"
fuzz logcycle logdata logcycle -- "$B/logcycle" "$W/logs/log" 1
fuzz helptext-summary helptext helptext-summary -- "$B/helptext-summary"
fuzz magicdb-compile magic magicdb-compile -- "$B/magicdb-compile" @@

# boardsheet: afl-fuzz writes each input at the fixed path, in a private
# mount namespace where /usr/lib has a writable layer.
rm -rf "${W:?}/boardsheet" "$W/overlay"
mkdir -p "$W/boardsheet/work" "$W/overlay/upper/rookvale" "$W/overlay/work"
seeds position "$W/boardsheet/seeds" boardsheet
unshare -m /bin/sh -c 'mount --make-rprivate / &&
  mount -t overlay overlay -o lowerdir=/usr/lib,upperdir="$1/overlay/upper",workdir="$1/overlay/work" /usr/lib &&
  cd "$1/boardsheet/work" &&
  exec afl-fuzz -i "$1/boardsheet/seeds" -o "$1/boardsheet/out" -V "$2" -t 3000 -m none -x "$3/position.dict" \
    -f /usr/lib/rookvale/rookvale.hash -- "$4/boardsheet"' sh "$W" "$SECS" "$D" "$B" > "$W/boardsheet/afl.log" 2>&1 &
wait

status=0
printf "%-22s %10s %10s %8s %s\n" target execs execs/s corpus findings
for name in glyphtable-tool glyphtable-tool-card vgadac-load imageset-extract logcycle helptext-summary \
            magicdb-compile boardsheet; do
  stats=$W/$name/out/default/fuzzer_stats
  if [ ! -f "$stats" ]; then
    echo "$name: afl-fuzz did not run (see $W/$name/afl.log)"
    status=1
    continue
  fi
  field() { sed -n "s/^$1 *: *//p" "$stats"; }
  found=$(( $(field saved_crashes) + $(field saved_hangs) ))
  [ "$found" -eq 0 ] || status=1
  printf "%-22s %10s %10s %8s %s\n" "$name" "$(field execs_done)" "$(field execs_per_sec)" "$(field corpus_count)" "$found"
done
exit $status
