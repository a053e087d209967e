#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp, clang + libFuzzer + ASan/UBSan, in
# build/fuzz) and runs every target for SECONDS seconds, all side by side, one
# process each. Each starts from its seed corpus in fuzz/corpus/<target>/
# (which also holds the inputs of past findings, replayed first) and keeps
# what it discovers in build/fuzz/corpus/<target>/. A crash, leak, hang
# (10 s per input), sanitizer report or failed property fails the target; its
# input is left in build/fuzz/artifacts/<target>/ and its log in
# build/fuzz/logs/<target>.log.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds, every target)
#
# SKR_FUZZ_BUILD_ONLY=1 builds the targets and runs none (tools/test.sh
# builds them beside other tests, then runs them).
#
# SKR_FUZZ_RUNS=N also stops each target after N executions (the faster
# targets then leave the processors to the slower ones). SKR_JOBS=N sets the
# parallel compile jobs (default: processors), as in tools/test.sh.
#
# Prints one line per target (executions, seconds, coverage and features) and
# "N passed, M failed"; exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

secs=${1:-60}
shift || true
build=${SKR_FUZZ_BUILD:-$top/build/fuzz}  # another folder lets two runs go on at once

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKR_FUZZ=ON \
  -DSKR_BUILD_TESTS=OFF -DSKR_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${SKR_JOBS:-$(nproc)}" --target fuzz_all
[ -z "${SKR_FUZZ_BUILD_ONLY:-}" ] || exit 0

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$build/logs"
# The targets write every input to a file: on a memory file system when there
# is one, so that the disk does not set the pace.
scratch=$build/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/skr_fuzz.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
declare -A pids
for t in "${targets[@]}"; do
  bin=$build/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
  rm -rf "${scratch:?}/$t"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$scratch/$t" "$top/fuzz/corpus/$t"
  # Allocations above what a reader may make by design are findings: the
  # image readers stop at 1 GiB images; a zip entry's buffer is bounded by
  # its compressed bytes (and, in the decompressor stage, by the manifest's
  # size of the file), and no input here is larger than a few kilobytes.
  case $t in
    png|dds|bmp) malloc_limit=1100 ;;
    zip_extract | decompressor) malloc_limit=256 ;;
    *) malloc_limit=2100 ;;
  esac
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  TMPDIR=$scratch/$t "$bin" -max_total_time="$secs" -runs="${SKR_FUZZ_RUNS:--1}" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb="$malloc_limit" -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$top/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

passed=0
failed=0
for t in "${targets[@]}"; do
  rc=0
  wait "${pids[$t]}" || rc=$?
  log=$build/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-14s ok      %10s execs in %4ss  %s\n' "$t" "${execs:-?}" "${took:-?}" "$cov"
  else
    failed=$((failed + 1))
    printf '%-14s FAILED  (exit %d) see %s\n' "$t" "$rc" "$log"
    grep -E 'ERROR|SUMMARY|property failed|fatal alert|runtime error' "$log" | head -5 | sed 's/^/    /' || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
