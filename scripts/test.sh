#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, then the tests again
# under AddressSanitizer/UndefinedBehaviorSanitizer and under ThreadSanitizer, then a short fuzz run.
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

run_build build
if [ "${1:-}" != "--quick" ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_build build-asan -DSANITIZE=address,undefined
  TSAN_OPTIONS=halt_on_error=1 run_build build-tsan -DSANITIZE=thread

  # Short libFuzzer runs of the CDAnet parser and of the translations between versions 2, 3 and 4
  # (clang, ASan/UBSan); the translations start from the hand-built fixture wires.
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBUILD_FUZZERS=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target cdanet_parse_fuzzer cdanet_translate_fuzzer
  mkdir -p build-fuzz/corpus
  if ! build-fuzz/fuzz/cdanet_parse_fuzzer -max_total_time=10 -print_final_stats=1 \
      build-fuzz/corpus fuzz/corpus/cdanet_parse >build-fuzz/fuzz.log 2>&1; then
    cat build-fuzz/fuzz.log
    exit 1
  fi
  tail -n 3 build-fuzz/fuzz.log
  mkdir -p build-fuzz/corpus-translate
  if ! build-fuzz/fuzz/cdanet_translate_fuzzer -max_total_time=10 -print_final_stats=1 \
      build-fuzz/corpus-translate tests/fixtures/cdanet/v2 tests/fixtures/cdanet/v3 tests/fixtures/cdanet/v4 \
      >build-fuzz/fuzz-translate.log 2>&1; then
    cat build-fuzz/fuzz-translate.log
    exit 1
  fi
  tail -n 3 build-fuzz/fuzz-translate.log
fi
