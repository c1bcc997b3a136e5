#!/usr/bin/env bash
# Sets up a fresh machine, checks the layers, builds the tests and the
# benchmarks with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# tests, runs the threaded areas' tests under ThreadSanitizer, runs each
# benchmark briefly, then fuzzes every fuzz target briefly.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

# The compiler cache keys on paths relative to the checkout, so a clone in
# another folder on the same machine reuses what an earlier build compiled.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

# No library includes or links one above it; the check finds planted faults.
python3 scripts/check_layers.py
python3 scripts/check_layers.py --self-test

build="${VELTRA_TEST_BUILD:-build/test-asan}"
jobs="$(nproc)"
# Line tables only: enough for the sanitizers' stack traces, and much less to
# compile and link than full debug information. -O1, as the sanitizers advise:
# it keeps their checks and compiles about a fifth faster than -O2. The test
# programs are many; lld links them in a fraction of the time the default
# linker takes. Each test program carries the whole shell, so they fill disk
# fast: built position-dependent they need none of the tens of megabytes of
# load-time relocations the sanitizers' data would take, and their line
# tables are stored compressed (the sanitizers' symbolizer reads them so).
# Together that about halves the folder.
link="-fuse-ld=lld"
small="-no-pie -Wl,--compress-debug-sections=zlib"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$link $small" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link"
cmake --build "$build" -j "$jobs"

# The sanitizers name a report's frames through this compiler's own reader of
# debug information, and fall back on llvm-symbolizer when they find it on the
# PATH; a machine set up by scripts/setup.sh has it only under its versioned
# name. The reader reads the program first and, where it cannot, names no
# frame of any module: without the symbolizer every frame of every report of
# that process goes unnamed, and a real leak's report says nothing. So they
# are told where the symbolizer is.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:external_symbolizer_path=$symbolizer"
# use_tls=0: the leak checker of this compiler misreads the per-thread table
# of dynamically loaded thread-local blocks once the GL driver has been loaded
# and unloaded in a process, and dies of a fault while stopping the threads.
export LSAN_OPTIONS="use_tls=0:suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Each test's bound only ends a test that hung. The kill tests start a
# process a round and commit with a sync each; beside a build that keeps
# every core and the disk busy they run several times as long as on a quiet
# machine (a minute's test, five or more), so the bound is far beyond that.
hang=1200
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout "$hang"

# ThreadSanitizer over the areas that run threads (the dispatcher and timers,
# the registry, broker, database-volume, contact-store and message-store
# stand-ins with the stores' change signals, the named events, mutexes and
# waits, the mail database): only their libraries and tests are built, in a
# folder of their own.
tsan="${VELTRA_TSAN_BUILD:-build/test-tsan}"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_TSAN=ON -DVELTRA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link"
cmake --build "$tsan" -j "$jobs" --target veltra_tsan_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout "$hang"

# Each benchmark once, briefly, from this build: under the sanitizers a
# benchmark that reads freed memory or leaks fails here too. A benchmark that
# crashes or reports an error (which Google Benchmark does not count in its
# exit status) fails the run, and so does one that has not ended after ten
# minutes. Measure them in Release (the README says how).
for bench in "$build"/bench/bench_*; do
  [[ -x "$bench" && -f "$bench" ]] || continue
  if ! out="$(timeout -k 10 600 "$bench" --benchmark_min_time=0.01 2>&1)" || grep -q "ERROR OCCURRED" <<<"$out"; then
    printf '%s\n%s failed\n' "$out" "$bench" >&2
    exit 1
  fi
done

bash scripts/fuzz.sh
