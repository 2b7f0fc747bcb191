#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests: every test in the normal build and again
# under AddressSanitizer/UndefinedBehaviorSanitizer, the multi-threaded ones under ThreadSanitizer,
# then short fuzz runs of the CDAnet parser and translations.
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# Test programs (one per tests/ folder) whose code runs on several threads; the others are
# single-threaded and gain nothing from ThreadSanitizer.
concurrent_tests="relay_thread relay_config relay_mqueue relay_logger relay_xsocket relay_sighandle
  relay_bufsocket relay_session relay_listener relay_relay driver_soap driver_sessions driver_soapsession
  driver_crl driver_keystore driver_rest driver_batch e2e"

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

run_ctest() {  # dir, extra ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")
}

run_fuzzer() {  # target, seed folders...
  local target=$1; shift
  mkdir -p "build-fuzz/corpus-$target"
  if ! "build-fuzz/fuzz/$target" -max_total_time=10 -print_final_stats=1 \
      "build-fuzz/corpus-$target" "$@" >"build-fuzz/$target.log" 2>&1; then
    cat "build-fuzz/$target.log"
    exit 1
  fi
  tail -n 3 "build-fuzz/$target.log"
}

configure build
cmake --build build -j "$jobs"
run_ctest build
[ "${1:-}" = "--quick" ] && exit 0

configure build-asan -DSANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan

configure build-tsan -DSANITIZE=thread
available=$(cmake --build build-tsan --target help | sed -n 's/^\.\.\. \(.*\)_tests$/\1/p')
targets=() labels=()
for t in $concurrent_tests; do
  if printf '%s\n' "$available" | grep -qx "$t"; then targets+=("${t}_tests"); labels+=("$t"); fi
done
cmake --build build-tsan -j "$jobs" --target "${targets[@]}"
label_regex="^($(IFS='|'; echo "${labels[*]}"))\$"
TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -L "$label_regex"

CC=clang CXX=clang++ configure build-fuzz -DBUILD_FUZZERS=ON
cmake --build build-fuzz -j "$jobs" --target cdanet_parse_fuzzer cdanet_translate_fuzzer javakeystore_fuzzer \
  config_fuzzer codepage_fuzzer certtext_fuzzer msgzuv_fuzzer requestfile_fuzzer
run_fuzzer cdanet_parse_fuzzer fuzz/corpus/cdanet_parse
# The translations start from the hand-built fixture wires.
run_fuzzer cdanet_translate_fuzzer tests/fixtures/cdanet/v2 tests/fixtures/cdanet/v3 tests/fixtures/cdanet/v4
run_fuzzer javakeystore_fuzzer
run_fuzzer config_fuzzer fuzz/corpus/config
run_fuzzer codepage_fuzzer fuzz/corpus/codepage
run_fuzzer certtext_fuzzer fuzz/corpus/certtext
run_fuzzer msgzuv_fuzzer fuzz/corpus/msgzuv
run_fuzzer requestfile_fuzzer fuzz/corpus/requestfile
