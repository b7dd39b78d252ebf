#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: the test suite, the same suite built
# with the address and undefined-behaviour sanitizers, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velmar_install_deps

jobs=$(nproc)
# Many tests spend much of their time waiting (for another process, a timer, the loopback): twice
# as many tests as cores keep the cores busy, as the loaded runs the suite must pass do.
test_jobs=$((jobs * 2))
fuzz_seconds=${VELMAR_FUZZ_SECONDS:-45}
export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmar-ccache}
# Paths relative to the checkout, so a fresh clone in another folder reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

echo "== include directions"
scripts/check_includes.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$test_jobs"

echo "== sanitizer build and test"
# -O1 (assertions stay on): the instrumented tests run far faster than unoptimised ones; line
# tables alone (-g1) still give every report its files, lines and inlined frames.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=address,undefined \
  "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DVELMAR_BUILD_BENCH=OFF -DVELMAR_BUILD_APP=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$test_jobs"

echo "== fuzzing (${fuzz_seconds}s per target)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMAR_BUILD_FUZZ=ON -DVELMAR_BUILD_TESTS=OFF -DVELMAR_BUILD_BENCH=OFF -DVELMAR_BUILD_APP=OFF >/dev/null
fuzz_targets=(FuzzLinkFrames FuzzScreenUpdate FuzzAnnouncement FuzzVersionFile FuzzSkinFile FuzzPhoneData FuzzStudioPreset FuzzSettingsIni)
cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]}"
# Seeds: a real stream from the simulated phone, so the fuzzers start from valid frames.
build/tools/phonesim/phonesim --dump build-fuzz/seed-stream.bin --width 64 --height 48 --frames 3 >/dev/null
# The targets run side by side, as many at a time as there are cores, each for its full time.
fuzz_one() {
  local t=$1 log="build-fuzz/$1.log"
  # Any sanitizer report fails the run, also one that did not end the process.
  if ! ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/fuzz/$t" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
      -print_final_stats=1 "build-fuzz/corpus-$t" >"$log" 2>&1 || grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$log"; then
    touch "build-fuzz/$t.failed"
  fi
}
running=0
for t in "${fuzz_targets[@]}"; do
  corpus="build-fuzz/corpus-$t"
  mkdir -p "$corpus"
  cp build-fuzz/seed-stream.bin "$corpus/seed"
  if [ "$t" = FuzzSkinFile ]; then cp tests/fixtures/skins/*.qs* "$corpus/"; fi
  rm -f "build-fuzz/$t.failed"
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
for t in "${fuzz_targets[@]}"; do
  if [ -e "build-fuzz/$t.failed" ]; then
    tail -n 60 "build-fuzz/$t.log"
    echo "Fuzz target $t failed"
    exit 1
  fi
  echo "$t: $(grep -E 'number_of_executed_units' "build-fuzz/$t.log" | awk '{print $2}') runs, no failure"
done
total=$(( $(ctest --test-dir build -N | awk '/Total Tests:/ {print $3}') + $(ctest --test-dir build-asan -N | awk '/Total Tests:/ {print $3}') ))
echo "All checks passed."
echo "tests: $total passed, 0 failed"
