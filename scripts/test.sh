#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests in the three builds of scripts/builds.sh:
#   build       clang-tidy (scripts/tidy.sh) over the sources changed since the merge base with
#               origin, then every test, the network and process programs one process per case so
#               that a hang names its case;
#   build-asan  every test program with its cases in one process (a network or process program in
#               four such processes, see TEST_SHARDS), then ten seconds of each fuzz target;
#   build-tsan  the multi-threaded test programs, the same way.
# Prints the wall time of each phase.
# Usage: scripts/test.sh [--quick | --configure-only]   (--quick: the normal build only;
#        --configure-only: set up the normal build's tree and stop)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/builds.sh

if [ "${1:-}" = "--configure-only" ]; then
  bash scripts/install-deps.sh
  configure build
  exit 0
fi

# Most test cases wait on sockets, timers and child processes rather than compute, so a few more
# run at once than there are cores.
test_jobs=$((jobs + 2))

# Test programs (one per tests/ folder) whose code runs on several threads; the others are
# single-threaded and gain nothing from ThreadSanitizer.
concurrent_tests="relay_thread relay_config relay_mqueue relay_logger relay_xsocket relay_sighandle
  relay_bufsocket relay_session relay_listener relay_relay driver_soap driver_sessions driver_soapsession
  driver_crl driver_keystore driver_rest driver_batch driver_spool e2e"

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

# A case of the normal build gets 300 s; a program or quarter of one under a sanitizer, minutes of
# waiting insurers and slowed code on two cores, gets 900 s.
run_ctest() {  # dir, time-out in seconds, extra ctest args...
  local dir=$1 timeout=$2; shift 2
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout "$timeout" "$@")
}

# Ten seconds of each fuzz target, from its seeds and what earlier runs kept in build-asan/corpus-*.
run_fuzzers() {
  local target
  for target in $(fuzz_targets); do
    mkdir -p "build-asan/corpus-$target"
    # shellcheck disable=SC2046
    if ! "build-asan/fuzz/$target" -max_total_time=10 -print_final_stats=1 \
        "build-asan/corpus-$target" $(fuzz_seeds "$target") >"build-asan/$target.log" 2>&1; then
      cat "build-asan/$target.log"
      exit 1
    fi
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "build-asan/$target.log" | tail -n 1)"
  done
}

# The concurrent programs that exist (relay_thread is tests/relay/thread).
tsan_targets=() tsan_labels=()
for t in $concurrent_tests; do
  if compgen -G "tests/${t/_//}/*_test.cpp" >/dev/null; then tsan_targets+=("${t}_tests"); tsan_labels+=("$t"); fi
done

normal_build() { configure build && build build; }
normal_tests() { run_ctest build 300; }
asan_build() { configure_asan && build build-asan; }
asan_tests() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan 900; }
tsan_build() { configure build-tsan "${sanitizer_flags[@]}" -DSANITIZE=thread && build build-tsan "${tsan_targets[@]}"; }
tsan_tests() { TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" run_ctest build-tsan 900 -L "^($(IFS='|'; echo "${tsan_labels[*]}"))\$"; }

phase "install packages" bash scripts/install-deps.sh
phase "build tree shared by run.sh and test.sh" bash scripts/check-build-trees.sh
phase "normal build" normal_build
phase "clang-tidy" env JOBS="$jobs" bash scripts/tidy.sh build
phase "normal tests" normal_tests
[ "${1:-}" = "--quick" ] && exit 0
phase "address/undefined build" asan_build
phase "address/undefined tests" asan_tests
phase "fuzz runs" run_fuzzers
phase "thread build" tsan_build
phase "thread tests" tsan_tests
