#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# (seconds, default 90), starting from the seed corpus that the fixture
# generator writes. Any crash, sanitizer report or failed property fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DMORVALEN_FUZZ=ON -DMORVALEN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/convert" "$work/encoder" "$work/palette"
build-fuzz/fuzz/fuzz_seeds "$work/seeds"

export TMPDIR="$work"
fuzz() {
  local name=$1
  shift
  echo "-- $name"
  if ! "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 "$@" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name failed"
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$work/$name.log"
}
fuzz convert_fuzzer -rss_limit_mb=3072 "$work/convert" "$work/seeds"
fuzz encoder_fuzzer -rss_limit_mb=3072 -max_len=70000 "$work/encoder"
fuzz palette_fuzzer -rss_limit_mb=3072 "$work/palette" "$work/seeds"
