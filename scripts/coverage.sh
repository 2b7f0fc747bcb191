#!/usr/bin/env bash
# scripts/coverage.sh -- how much of relay/ and driver/ the unit and integration tests run (every
# test program but e2e), by clang's source-based coverage in its own tree, build-cov. Writes the
# report to build-cov/coverage/index.html and prints one line per module: relay/<module>, driver
# (the files directly in driver/) and driver/<module>. A figure to read, not a gate.
# Usage: scripts/coverage.sh [--files]   (--files: a line per source file as well)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/builds.sh

# llvm-profdata and llvm-cov come with llvm-14, which clang alone does not install.
if ! command -v llvm-profdata-14 >/dev/null || ! command -v llvm-cov-14 >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends llvm-14
fi

dir=build-cov
profiles=$PWD/$dir/profiles
coverage_flags="-fprofile-instr-generate -fcoverage-mapping"
# -O1 as in the sanitizer builds: the counters are placed before optimisation, so the figures are
# those of the source; every test program runs whole.
CC=clang CXX=clang++ configure "$dir" "${sanitizer_flags[@]}" \
  -DCMAKE_C_FLAGS="$coverage_flags" -DCMAKE_CXX_FLAGS="$coverage_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate"
build "$dir"

rm -rf "$profiles" "$dir/coverage"
mkdir -p "$profiles"
# %p: every process (tests start children) writes its own profile; %m: one per binary.
(cd "$dir" && LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" \
  ctest -j "$((jobs + 2))" --timeout 900 -LE '^e2e$' --output-on-failure) || echo "coverage: some tests failed; the figures count what ran"

llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$dir/tests.profdata"

objects=()
for program in "$dir"/tests/*_tests; do
  [ "$(basename "$program")" = e2e_tests ] && continue
  objects+=(-object "$program")
done
# Our sources only: not the tests, the system headers or the generated SOAP bindings.
ignore='^/usr/|/tests/|/soap/gen/|/driver/soap/binding\.cpp$'
llvm-cov-14 show -format=html -output-dir="$dir/coverage" -instr-profile="$dir/tests.profdata" \
  -ignore-filename-regex="$ignore" "${objects[@]}"
llvm-cov-14 export -summary-only -instr-profile="$dir/tests.profdata" -ignore-filename-regex="$ignore" \
  "${objects[@]}" >"$dir/coverage/summary.json"

python3 - "$PWD" "$dir/coverage/summary.json" "${1:-}" <<'EOF'
import collections, json, os, re, sys
root, summary, per_file = sys.argv[1] + "/", sys.argv[2], sys.argv[3] == "--files"
KINDS = ("functions", "lines", "regions")
modules = collections.defaultdict(lambda: {k: [0, 0] for k in KINDS})
files = {}
for entry in json.load(open(summary))["data"][0]["files"]:
    # Headers are compiled through their staged links, <build>/include/<target>/<path>.
    # ccache's base directory makes sources relative to the build tree (build-cov/../relay/...).
    path = re.sub(r"^.*/include/[^/]+/", "", os.path.normpath(entry["filename"])).replace(root, "")
    parts = path.split("/")
    if parts[0] not in ("relay", "driver") or path in files:
        continue
    module = "/".join(parts[:2]) if len(parts) > 2 else parts[0]
    files[path] = entry["summary"]
    for kind in KINDS:
        modules[module][kind][0] += entry["summary"][kind]["covered"]
        modules[module][kind][1] += entry["summary"][kind]["count"]

def line(name, counts):
    cells = []
    for kind in KINDS:
        covered, count = counts[kind] if isinstance(counts[kind], list) else (counts[kind]["covered"], counts[kind]["count"])
        cells.append("%s %5.1f%% (%d/%d)" % (kind, 100.0 * covered / count if count else 100.0, covered, count))
    print("%-28s %s" % (name, "   ".join(cells)))

print("coverage of the unit and integration tests (%s/coverage/index.html)" % sys.argv[2].split("/")[0])
for module in sorted(modules):
    line(module + ("/" if module != "driver" else ""), modules[module])
if per_file:
    for path in sorted(files):
        line(path, files[path])
EOF
