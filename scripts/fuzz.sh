#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer, and runs every target at once for
# a short time on a copy of its seed corpus (fuzz/corpus/<name>/). Fails when
# any target finds a fault; the input that shows it is kept beside the log.
#
#   VELTRA_FUZZ_BUILD    build folder (build/fuzz)
#   VELTRA_FUZZ_SECONDS  how long each target runs (15)
#   VELTRA_FUZZ_TARGETS  the targets to run, by name (all)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

build="${VELTRA_FUZZ_BUILD:-build/fuzz}"
seconds="${VELTRA_FUZZ_SECONDS:-15}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_FUZZ=ON \
  -DVELTRA_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build" --target veltra_fuzz -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

targets="${VELTRA_FUZZ_TARGETS:-$(ls fuzz/corpus)}"
run="$build/fuzz-run"
rm -rf "$run"
declare -A pids
for name in $targets; do
  mkdir -p "$run/$name/corpus"
  cp fuzz/corpus/"$name"/* "$run/$name/corpus/"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$run/$name/" "$run/$name/corpus" >"$run/$name/log" 2>&1 &
  pids[$name]=$!
done

failed=()
for name in $targets; do
  if wait "${pids[$name]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$run/$name/log" | grep -o '[0-9]*$' || true)"
    echo "fuzz_$name: ${runs:-?} inputs in ${seconds} s, no fault"
  else
    failed+=("$name")
    echo "fuzz_$name: FAULT (log and input in $run/$name/)"
    grep -E -m 20 '^note:|behaviour check failed|ERROR|SUMMARY|runtime error' "$run/$name/log" || tail -20 "$run/$name/log"
  fi
done
[ ${#failed[@]} -eq 0 ]
