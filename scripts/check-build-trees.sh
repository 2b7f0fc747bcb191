#!/usr/bin/env bash
# Checks that scripts/run.sh and scripts/test.sh share their build tree in either order: on a fresh
# copy of the sources, each one's configure step runs over the other's (configure only: no compile).
# A clash such as two CMake generators for one build/ fails here.
set -euo pipefail
cd "$(dirname "$0")/.."

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

fresh_copy() {
  rm -rf "$copy/src"
  mkdir -p "$copy/src"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy/src"
}

both_orders() {
  local first second
  for order in "run test" "test run"; do
    read -r first second <<<"$order"
    fresh_copy
    if ! (cd "$copy/src" && bash "scripts/$first.sh" --configure-only && bash "scripts/$second.sh" --configure-only) \
        >"$copy/log" 2>&1; then
      cat "$copy/log"
      echo "scripts/$first.sh then scripts/$second.sh do not share build/" >&2
      return 1
    fi
    echo "scripts/$first.sh then scripts/$second.sh: one build tree"
  done
}

both_orders
