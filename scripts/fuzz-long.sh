#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# one for a while, one after the other, then prints every target's final figures: executions,
# coverage (edges) and features, corpus, time, speed and peak memory. scripts/test.sh runs the same
# targets for 10 s each; this is the long run. Each target starts from its seed corpus
# (fuzz/corpus/<target without _fuzzer>) and keeps what it finds in build-asan/corpus-<target>, the
# folder scripts/test.sh uses too, so runs build on each other. A finding is saved as
# build-asan/crash-*, leak-*, timeout-* or oom-* (an input that runs over 30 s counts as a hang), with
# the target's log in build-asan/<target>.long.log. Exits 1 when any target had a finding.
# Usage: scripts/fuzz-long.sh [seconds per target, default 60] [target...]   (default: every target)
# JOBS=n limits the build's parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/builds.sh

seconds=${1:-60}
[ $# -gt 0 ] && shift

configure_asan
if [ $# -gt 0 ]; then
  targets=("$@")
else
  read -r -a targets <<<"$(fuzz_targets | tr '\n' ' ')"
fi
build build-asan "${targets[@]}"

failed=()
summary=()
for target in "${targets[@]}"; do
  read -r -a seeds <<<"$(fuzz_seeds "$target" | tr '\n' ' ')"
  mkdir -p "build-asan/corpus-$target"
  log="build-asan/$target.long.log"
  echo "== $target: ${seconds} s"
  status=0
  started=$SECONDS
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-asan/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix=build-asan/ "build-asan/corpus-$target" "${seeds[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    failed+=("$target")
  fi
  elapsed=$((SECONDS - started))
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  stat() { sed -n "s/^stat::$1:[[:space:]]*//p" "$log" | tail -n 1; }
  summary+=("$(printf '%-28s %6s %12s %8s %8s %10s %8s %7s  %s' "$target" "$elapsed" "$(stat number_of_executed_units)" \
    "$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")" "$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")" \
    "$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$done_line")" "$(stat average_exec_per_sec)" \
    "$(stat peak_rss_mb)" "$([ "$status" -eq 0 ] && echo ok || echo "FAILED ($log)")")")
done

echo
printf '%-28s %6s %12s %8s %8s %10s %8s %7s  %s\n' target time_s executions cov ft corpus exec/s rss_mb result
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ] || { echo "Findings in: ${failed[*]}"; exit 1; }
