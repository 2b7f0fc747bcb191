# scripts/builds.sh -- the build trees that scripts/test.sh and scripts/fuzz-long.sh share; sourced,
# not run. Every build uses Ninja and, when it is installed, ccache.
#   build       the normal build (gcc, RelWithDebInfo)
#   build-asan  clang with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage
#               instrumentation: the test programs and the fuzz targets
#   build-tsan  ThreadSanitizer

jobs=${JOBS:-$(nproc)}

# Repeated runs on one machine reuse objects through ccache, whichever clone they build from.
export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# Sanitizer builds: -O1 keeps the code close to the optimised one at a fraction of the compile time,
# and the test programs run their cases together: the small ones whole, each network and process
# program as four processes of every fourth case, which ctest runs side by side.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
                 -DTESTS_PER_CASE=OFF -DTEST_SHARDS=4)

# Every CI build is warning-free: -Werror (WARNINGS_AS_ERRORS) in all of them. Each tree writes its
# compile_commands.json, which scripts/tidy.sh reads.
configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
}

build() {  # dir, targets...
  local dir=$1; shift
  cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
}

configure_asan() {
  CC=clang CXX=clang++ configure build-asan "${sanitizer_flags[@]}" -DSANITIZE=address,undefined -DBUILD_FUZZERS=ON
}

# The fuzz targets, each named after its source fuzz/<target>.cpp.
fuzz_targets() {
  local source
  for source in fuzz/*_fuzzer.cpp; do basename "$source" .cpp; done
}

# A target's seed folders: fuzz/corpus/<target without _fuzzer> when there is one; the translations
# also start from the hand-built fixture wires.
fuzz_seeds() {  # target
  [ -d "fuzz/corpus/${1%_fuzzer}" ] && echo "fuzz/corpus/${1%_fuzzer}"
  [ "$1" = cdanet_translate_fuzzer ] && echo tests/fixtures/cdanet/v2 tests/fixtures/cdanet/v3 tests/fixtures/cdanet/v4
  return 0
}
