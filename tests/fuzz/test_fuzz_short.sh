#!/usr/bin/env bash
# A short fuzz run of every target in fuzz/ (clang libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer), each from the small seed corpus of its kind
# of input (a target's line "// Seeds: KIND" names it; KISS frames when none).
# The targets are built by CMake with TALVEX_FUZZ=ON and clang++, in a build
# folder of their own apart from the main build (g++).
# Exit 0: every target ran its time without a crash; 1: a crash or a build
# failure; 77: clang++ or libFuzzer is not installed.
#
# A longer run of them all: TALVEX_FUZZ_SECONDS=600 TALVEX_SOURCE_DIR=. \
#   TALVEX_BINARY_DIR=build bash tests/fuzz/test_fuzz_short.sh
# (TALVEX_FUZZ_JOBS: how many run at once, 4 unless told); one target for
# long, by number of inputs: fuzz/README.md.
# A crash leaves its input in BINARY_DIR/fuzz-build/artifacts-<target>/; run
# BINARY_DIR/fuzz-build/fuzz/<target> with that file as its argument to see it again.
set -u

source_dir=${TALVEX_SOURCE_DIR:?TALVEX_SOURCE_DIR must name the source tree}
binary_dir=${TALVEX_BINARY_DIR:?TALVEX_BINARY_DIR must name the build tree}
run_seconds=${TALVEX_FUZZ_SECONDS:-20}
out=$binary_dir/fuzz-build
cxx=${TALVEX_FUZZ_CXX:-clang++}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

command -v "$cxx" >/dev/null 2>&1 || skip "$cxx is not installed (apt-get install clang)"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed (it writes the seed corpus)"

mkdir -p "$out/seeds" "$out/tmp"

# libFuzzer itself: a one-line target must link, or this machine cannot fuzz.
probe=$out/tmp/probe.cpp
printf '%s\n' '#include <cstdint>' '#include <cstddef>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' > "$probe"
"$cxx" -fsanitize=fuzzer,address,undefined "$probe" -o "$out/tmp/probe" >/dev/null 2>&1 ||
  skip "libFuzzer is not available to $cxx (apt-get install libclang-rt-dev or clang's runtime)"

# --- build: the fuzz build folder, configured every time (cheap when nothing changed)
cmake -S "$source_dir" -B "$out" -G Ninja -DTALVEX_FUZZ=ON -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" > "$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; fail "the fuzz build did not configure"; }
cmake --build "$out" --target fuzz_targets -j 4 > "$out/build.log" 2>&1 ||
  { cat "$out/build.log"; fail "the fuzz targets did not build with $cxx"; }

targets=()
for target_source in "$source_dir"/fuzz/*.cpp; do
  name=$(basename "$target_source" .cpp)
  [ -x "$out/fuzz/$name" ] || fail "fuzz target $name was not built"
  targets+=("$name")
done
[ "${#targets[@]}" -gt 0 ] || fail "no fuzz target in $source_dir/fuzz"

# --- seeds: a folder for each kind of input (make_seeds.py says what each holds)
rm -rf "$out"/seeds/*
python3 "$source_dir/tests/fuzz/make_seeds.py" "$out/seeds" || fail "the seed corpus could not be written"

# --- run every target, each from its own copy of the seeds
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TMPDIR=$out/tmp
seeds_of() {
  local kind
  kind=$(sed -n 's|^// Seeds: \([a-z_]*\)$|\1|p' "$source_dir/fuzz/$1.cpp")
  echo "$out/seeds/${kind:-kiss}"
}
# Each target runs alone on its core: at most TALVEX_FUZZ_JOBS of them at once
# (4 unless told), the machine being shared with the rest of the suite.
parallel=${TALVEX_FUZZ_JOBS:-4}
start_target() {
  local name=$1 corpus=$out/corpus-$1 seeds
  seeds=$(seeds_of "$name")
  [ -d "$seeds" ] || fail "fuzz target $name names seeds $(basename "$seeds") that make_seeds.py does not write"
  rm -rf "$corpus"  # every run starts from the seeds alone
  mkdir -p "$corpus" "$out/artifacts-$name"
  "$out/fuzz/$name" "$corpus" "$seeds" \
    -max_total_time="$run_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts-$name/" > "$out/$name.log" 2>&1 &
}
status=0
report_target() {
  local name=$1 pid=$2
  if wait "$pid"; then
    echo "$name: $(grep -E 'stat::number_of_executed_units' "$out/$name.log" | tr -s ' ') ($run_seconds s, no crash)"
  else
    echo "== $name crashed; its log ends:"
    tail -n 60 "$out/$name.log"
    ls "$out/artifacts-$name/" 2>/dev/null | sed 's/^/crash input: /'
    status=1
  fi
}
run_pids=()
run_names=()
for name in "${targets[@]}"; do
  if [ "${#run_pids[@]}" -ge "$parallel" ]; then
    report_target "${run_names[0]}" "${run_pids[0]}"
    run_pids=("${run_pids[@]:1}")
    run_names=("${run_names[@]:1}")
  fi
  start_target "$name"
  run_pids+=($!)
  run_names+=("$name")
done
for i in "${!run_pids[@]}"; do report_target "${run_names[$i]}" "${run_pids[$i]}"; done
exit $status
