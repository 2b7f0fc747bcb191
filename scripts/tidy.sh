#!/usr/bin/env bash
# scripts/tidy.sh -- clang-tidy (the checks of .clang-tidy) over our own sources in relay/ and driver/:
# the files changed since the merge base with origin's main branch when there is one, else (and on
# that branch itself) all of them. A changed header brings in the sources that include it, a
# changed .clang-tidy everything.
# Exits non-zero on any finding and prints the findings of each file that has one.
# Needs <build>/compile_commands.json and the generated SOAP headers: a configured and built tree.
# Usage: scripts/tidy.sh [--all] [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
build_dir=${1:-build}
jobs=${JOBS:-$(nproc)}

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "tidy: $build_dir/compile_commands.json is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 1
fi

# Every source of ours the build compiles. driver/soap/binding.cpp is the generated serialisers
# (compiled through it with warnings off), not our code.
product_sources() {
  git ls-files 'relay/*.cpp' 'driver/*.cpp' ':!driver/soap/binding.cpp'
}

base=""
if [ "$all" -eq 0 ]; then
  for ref in origin/HEAD origin/main; do
    if git rev-parse -q --verify "$ref" >/dev/null; then base=$(git merge-base HEAD "$ref") && break; fi
  done
fi
# On origin's main itself (nothing of our own since the merge base) everything is checked.
if [ -n "$base" ] && [ "$base" = "$(git rev-parse HEAD)" ]; then base=""; fi

if [ -z "$base" ]; then
  files=$(product_sources)
else
  changed=$(git diff --name-only "$base" -- relay driver .clang-tidy)
  if grep -qx '.clang-tidy' <<<"$changed"; then
    files=$(product_sources)
  else
    files=$( {
      grep -E '\.cpp$' <<<"$changed" || true
      for header in $(grep -E '\.h$' <<<"$changed" || true); do
        git grep -l -F "\"$header\"" -- 'relay/*.cpp' 'driver/*.cpp' || true
      done
    } | sort -u | grep -Fx -f <(product_sources) || true)
  fi
fi

if [ -z "$files" ]; then
  echo "tidy: no changed source of ours"
  exit 0
fi
echo "tidy: $(wc -l <<<"$files") files, $jobs at a time"

# One clang-tidy per file; a file's output is printed whole, and only when it has a finding.
# shellcheck disable=SC2016
xargs -P "$jobs" -I{} sh -c '
  out=$(clang-tidy -p "$0" --quiet "$1" 2>&1) && exit 0
  printf "%s\n" "$out"
  exit 1' "$build_dir" {} <<<"$files"
