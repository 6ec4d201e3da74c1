#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz and runs each
# for $1 seconds (default 20). New inputs found stay in build-fuzz/corpus; a
# failing input is left in build-fuzz/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz >/dev/null

for target in parse_decimal_fuzz parse_hex_fuzz ini_fuzz window_pos_fuzz portd_request_fuzz; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/$target.log
  mkdir -p "$corpus"
  status=0
  build-fuzz/$target -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    "$corpus" "tests/fuzz/seeds/$target" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target failed; see $log and the input in build-fuzz/" >&2
    exit 1
  fi
  echo "$target: $(grep -m1 -o 'number_of_executed_units: [0-9]*' "$log" | cut -d' ' -f2) inputs in ${seconds}s, no fault"
done
