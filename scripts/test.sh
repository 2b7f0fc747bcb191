#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests in three builds:
#   build       the normal build (gcc, RelWithDebInfo): every test, the network and process
#               programs one process per case so that a hang names its case;
#   build-asan  clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage
#               instrumentation: every test program run whole, then ten-second runs of each fuzz target;
#   build-tsan  ThreadSanitizer: the multi-threaded test programs, run whole.
# Prints the wall time of each phase.
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Most test cases wait on sockets, timers and child processes rather than compute, so a few more
# run at once than there are cores.
test_jobs=$((jobs + 2))

# Repeated runs on one machine reuse objects through ccache, whichever clone they build from.
export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# Test programs (one per tests/ folder) whose code runs on several threads; the others are
# single-threaded and gain nothing from ThreadSanitizer.
concurrent_tests="relay_thread relay_config relay_mqueue relay_logger relay_xsocket relay_sighandle
  relay_bufsocket relay_session relay_listener relay_relay driver_soap driver_sessions driver_soapsession
  driver_crl driver_keystore driver_rest driver_batch e2e"

phase_names=() phase_seconds=()
started=$SECONDS
phase() {  # name, command...
  local name=$1; shift
  local begin=$SECONDS
  echo "=== $name"
  "$@"
  phase_names+=("$name") phase_seconds+=($((SECONDS - begin)))
  echo "=== $name: $((SECONDS - begin)) s"
}
summary() {
  echo "=== wall time per phase"
  for i in "${!phase_names[@]}"; do printf '%6d s  %s\n' "${phase_seconds[$i]}" "${phase_names[$i]}"; done
  printf '%6d s  in all\n' $((SECONDS - started))
}
trap summary EXIT

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build() {  # dir, targets...
  local dir=$1; shift
  cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
}

run_ctest() {  # dir, extra ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 "$@")
}

run_fuzzer() {  # target, seed folders...
  local target=$1; shift
  mkdir -p "build-asan/corpus-$target"
  if ! "build-asan/fuzz/$target" -max_total_time=10 -print_final_stats=1 \
      "build-asan/corpus-$target" "$@" >"build-asan/$target.log" 2>&1; then
    cat "build-asan/$target.log"
    exit 1
  fi
  tail -n 3 "build-asan/$target.log"
}

run_fuzzers() {
  run_fuzzer cdanet_parse_fuzzer fuzz/corpus/cdanet_parse
  # The translations start from the hand-built fixture wires.
  run_fuzzer cdanet_translate_fuzzer tests/fixtures/cdanet/v2 tests/fixtures/cdanet/v3 tests/fixtures/cdanet/v4
  run_fuzzer javakeystore_fuzzer
}

# The concurrent programs that exist (relay_thread is tests/relay/thread).
tsan_targets=() tsan_labels=()
for t in $concurrent_tests; do
  if compgen -G "tests/${t/_//}/*_test.cpp" >/dev/null; then tsan_targets+=("${t}_tests"); tsan_labels+=("$t"); fi
done

# Sanitizer builds: -O1 keeps the code close to the optimised one at a fraction of the compile time,
# and every test program runs whole.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
                 -DTESTS_PER_CASE=OFF)

normal_build() { configure build && build build; }
normal_tests() { run_ctest build; }
asan_build() {
  CC=clang CXX=clang++ configure build-asan "${sanitizer_flags[@]}" -DSANITIZE=address,undefined -DBUILD_FUZZERS=ON
  build build-asan
}
asan_tests() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan; }
tsan_build() {
  configure build-tsan "${sanitizer_flags[@]}" -DSANITIZE=thread
  build build-tsan "${tsan_targets[@]}"
}
tsan_tests() { TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -L "^($(IFS='|'; echo "${tsan_labels[*]}"))\$"; }

phase "install packages" bash scripts/install-deps.sh
phase "normal build" normal_build
phase "normal tests" normal_tests
[ "${1:-}" = "--quick" ] && exit 0
phase "address/undefined build" asan_build
phase "address/undefined tests" asan_tests
phase "fuzz runs" run_fuzzers
phase "thread build" tsan_build
phase "thread tests" tsan_tests
