#!/usr/bin/env bash
# CI's fuzzing step: replay the committed corpora and past crashers on the
# sanitizer build (seconds), the libFuzzer targets, then a fixed campaign of
# FUZZ_SECONDS (default 510) wall time shared by all targets and
# FUZZ_UTILITY_SECONDS (60) for the utilities with their own set-up, on
# binaries instrumented by AFL++
# with AddressSanitizer and UndefinedBehaviorSanitizer. Any crash or hang
# fails the run; the files are kept under build-afl/fuzz-out/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
SANBUILD=${SANBUILD:-build-sanitize}
AFLBUILD=${AFLBUILD:-build-afl}
SECONDS_BUDGET=${FUZZ_SECONDS:-510}
UTILITY_SECONDS=${FUZZ_UTILITY_SECONDS:-60}
LIBFUZZER_SECONDS=${LIBFUZZER_SECONDS:-30}
JOBS=$(nproc 2>/dev/null || echo 2)

python3 tests/fuzz/fuzz.py replay --bindir "$SANBUILD/bin"

# The parsers of the platform stand-ins, fuzzed in process (their part of
# the budget: LIBFUZZER_SECONDS a target).
if [ -x tests/fuzz/libfuzzer/build-and-run.sh ]; then
  tests/fuzz/libfuzzer/build-and-run.sh build-libfuzzer "$LIBFUZZER_SECONDS"
fi

if ! command -v afl-clang-fast++ >/dev/null; then
  echo "run-ci.sh: afl++ is not installed (make deps installs it)" >&2
  exit 1
fi
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S . -B "$AFLBUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPM_SANITIZE=ON -DPM_TESTS=OFF > "$AFLBUILD.configure.log" 2>&1 || { cat "$AFLBUILD.configure.log"; exit 1; }
# Table entries that are wrappers rather than programs have no target here.
available=$(cmake --build "$AFLBUILD" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
targets=$(for t in $(python3 tests/fuzz/fuzz.py targets | cut -d' ' -f1); do
  if grep -qx -- "$t" <<< "$available"; then echo "$t"; fi
done)
# The utilities fuzzed through their own set-up (see the end).
utilities="glyphtable-tool imageset-extract logcycle boardsheet vgadac-load helptext-summary magicdb-compile"
AFL_QUIET=1 cmake --build "$AFLBUILD" -j "$JOBS" --target $targets $utilities > "$AFLBUILD.build.log" 2>&1 \
  || { tail -50 "$AFLBUILD.build.log"; exit 1; }
status=0
python3 tests/fuzz/fuzz.py campaign --bindir "$AFLBUILD/bin" --seconds "$SECONDS_BUDGET" --jobs "$JOBS" \
  --out "$AFLBUILD/fuzz-out" || status=1

# The utilities that read their input where the runner cannot put it (a fixed
# path, a simulated card's state, a defaults tree), all at once.
tests/hostile/shims/fuzz-utilities.sh "$AFLBUILD/bin" "$AFLBUILD/fuzz-out/hostile-corpus" "$UTILITY_SECONDS" \
  "$AFLBUILD/fuzz-out/utilities" || status=1
exit $status
