#!/usr/bin/env bash
# Builds the libFuzzer targets of the platform stand-ins' parsers and runs
# each for SECONDS:
#   proplist      the property-list text parser (and the writer's round trip)
#   pellam_magic  the MIME magic text parser (its tables must load)
#   pellam_load   the loader of compiled magic tables and the matcher
#
#   tests/fuzz/libfuzzer/build-and-run.sh BUILD_DIR SECONDS
#
# Seeds come from seeds/<target>/; the working corpora and any finding
# (crash-*, leak-*, oom-*, timeout-*) stay in BUILD_DIR/<target>/. Exits
# non-zero when a target finds anything.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
seconds=$2
CXX=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

build() {  # name sources...
  local name=$1
  shift
  "$CXX" "${flags[@]}" -I"$root/platform/proplist" -I"$root/platform/pellam" -I"$root/lib" "$@" -o "$out/$name/fuzzer"
}

status=0
for name in proplist pellam_magic pellam_load; do
  mkdir -p "$out/$name/corpus"
  case $name in
    proplist) build "$name" "$here/proplist.cpp" "$root/platform/proplist/proplist.cpp" ;;
    pellam_*) build "$name" "$here/$name.cpp" "$root/platform/pellam/pellam.cpp" ;;
  esac
  echo "== $name: $seconds s"
  if ! (cd "$out/$name" && ASAN_OPTIONS=detect_leaks=1 ./fuzzer -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$name/" \
        corpus "$here/seeds/$name" > log 2>&1); then
    status=1
    echo "$name: finding kept in $out/$name/ (see $out/$name/log)" >&2
    grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$out/$name/log" >&2 || true
  fi
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$out/$name/log" || true
done
exit $status
