#!/usr/bin/env bash
# The project's test command: installs what it needs, builds the project in a
# normal build and in an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and runs every test with ctest in both. The threading and pipeline tests
# also run under ThreadSanitizer, and every fuzz target runs for a few seconds.
# Before the builds, the sources are checked for format and for includes
# against the layers; after the normal build, its libraries for symbols
# taken against the layers.
#
# Exit status: 0 only when every stage built and every test passed. A build
# that fails stops the run at once; a stage whose tests fail is reported and
# the next stage still runs. The last lines are a summary of every stage.
#
#   SKR_SKIP_TSAN=1   leave out the ThreadSanitizer stage
#   SKR_SKIP_FUZZ=1   leave out the fuzz smoke run
#   SKR_JOBS=n        parallel compile and test jobs (default: processors)
#
# The sanitizer and fuzz builds run in the background at the lowest
# priority, so that they take only the processor time the tests beside them
# leave (the tests spend much of theirs waiting on servers, windows and
# clocks). The AddressSanitizer build starts beside the normal build's tests
# and what is left of it when they end is built at the run's own priority.
# The ThreadSanitizer and fuzz builds start beside the AddressSanitizer tests;
# when those end, what is left of the ThreadSanitizer build is built at the
# run's own priority, while the fuzz build goes on at the lowest priority
# beside it and beside the ThreadSanitizer tests, and what is left of it
# after them is built at the run's own priority before the fuzz run (right
# after the AddressSanitizer tests when SKR_SKIP_TSAN leaves that stage out).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
# Tests never read the terminal; a closed or interactive stdin (CI) must not
# change what they see.
exec </dev/null

bash tools/setup.sh

jobs=${SKR_JOBS:-$(nproc)}
export GTEST_COLOR=no
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tools/tsan.supp"
# Mesa keeps compiled shaders between runs; a cache of the tree's own keeps
# the GL tests independent of whatever the home folder holds.
export MESA_SHADER_CACHE_DIR="$top/build/mesa_shader_cache"
# The tests' temporary folders go into a folder of this run's own, removed
# when the run ends however it ends: a test that leaves something behind (or
# is killed before it cleans up) does not fill the system's temporary folder.
test_tmp="$top/build/test-tmp"
rm -rf "$test_tmp"
mkdir -p "$test_tmp"
# Builds running beside the tests (start_build) end with the run.
declare -A build_pid=() build_cmd=() build_t0=()
trap 'for p in "${build_pid[@]}"; do kill -- -"$p" 2>/dev/null || true; done; rm -rf "$test_tmp"' EXIT
export TMPDIR="$test_tmp"

# Line tables (-g1) are all that failure reports and sanitizer stack traces
# need, and they compile far faster than full debug information. The
# sanitizer builds use -O1, the level the sanitizers are made for.
release_flags="-O2 -g1 -DNDEBUG"
sanitizer_flags="-O1 -g1 -DNDEBUG"

# ThreadSanitizer runs the tests of code that shares data between threads:
# the thread primitives and the install pipeline's queues and stages.
tsan_targets=(test_core_thread test_app_Installer_f_utils test_app_Installer_f_ins_tasks)
tsan_labels='^(core_thread|app_Installer_f_utils|app_Installer_f_ins_tasks)$'

summary=()
status=0

configure() {  # configure <dir> <flags> <cmake args...>
  local dir=$1 flags=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@" >/dev/null
}

# run_tests <name> <dir> <build seconds> <ctest args...>: runs ctest in <dir>,
# keeps its output in <dir>/ctest.log and records its summary lines.
run_tests() {
  local name=$1 dir=$2 build_s=$3; shift 3
  local t0=$SECONDS rc=0
  echo "==== $name: tests"
  # A fresh build has no record of how long each test takes, so ctest would
  # start them in the order they were declared and a long one that comes
  # late (the 4 GiB digest, the whole-program runs) would run on alone at
  # the end. The seed gives the long tests' usual times, so they start first;
  # ctest keeps its own record from then on.
  local costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -s "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    { grep -v "^#" "$top/tools/ctest_costs.txt"; echo ---; } >"$costs"
  fi
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --no-tests=error "$@") 2>&1 | tee "$dir/ctest.log" || rc=$?
  local line rerun_note="" crashed
  line=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n 1 || true)
  [ -n "$line" ] || line="ctest ended without a result (status $rc)"
  # A test that passed but whose leak check died in the sanitizer's own
  # tracer is run once more; any other failure stands. The tracer, which
  # stops every thread at exit, crashes on llvmpipe's rasterizer threads in
  # some memory layouts, so the second run draws on the calling thread.
  if [ "$rc" -ne 0 ] && crashed=$(python3 tools/tracer_crashes.py "$dir/ctest.log") &&
    [ -n "$crashed" ]; then
    local names
    names=$(python3 tools/tracer_crashes.py --regex "$dir/ctest.log")
    echo "==== $name: the leak checker's tracer crashed after: $(echo $crashed); running them again"
    rc=0
    (cd "$dir" && LP_NUM_THREADS=0 ctest -j "$jobs" --output-on-failure --no-tests=error "$@" -R "$names") \
      2>&1 | tee "$dir/ctest-rerun.log" || rc=$?
    rerun_note=" ($(echo "$crashed" | wc -l) rerun after the leak checker's own crash: $(echo $crashed))"
    [ "$rc" -eq 0 ] || line="$line; again: $(grep -E '^[0-9]+% tests passed' "$dir/ctest-rerun.log" | tail -n 1 || true)"
  fi
  local test_s=$((SECONDS - t0))
  line="$line$rerun_note"
  summary+=("$(printf '%-8s build %4ss  tests %4ss  %s' "$name" "$build_s" "$test_s" "$line")")
  if [ "$rc" -ne 0 ]; then
    status=1
    while IFS= read -r l; do summary+=("           $l"); done \
      < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$dir/ctest.log" |
          grep -v '^Errors while running CTest' || true)
  fi
  echo "==== $name: ${summary[-1]#"$name"}"
}

build_failed() {
  echo
  echo "==== summary"
  for l in "${summary[@]}"; do echo "$l"; done
  echo "==== FAILED: the $1 build failed"
  exit 1
}

# start_build <name> <command...>: runs the build command in the background
# at the lowest priority, its output in build/<name>-build.log, its own time
# in seconds and its status in build/<name>-build.status. A process group of
# its own, so that the run's end takes all of it.
start_build() {
  local name=$1; shift
  rm -f "build/$name-build.status"
  build_cmd[$name]=$(printf '%q ' "$@")
  build_t0[$name]=$SECONDS
  set -m
  (
    t0=$SECONDS rc=0
    renice -n 19 -p "$BASHPID" >/dev/null
    "$@" >"build/$name-build.log" 2>&1 || rc=$?
    echo "$rc $((SECONDS - t0))" >"build/$name-build.status"
  ) &
  build_pid[$name]=$!
  set +m
  echo "==== $name: build started beside the tests (build/$name-build.log)"
}

# finish_build <name>: waits for the build start_build started; its output
# is shown, and a failed build stops the run. Sets build_s to its own time.
# Called once the tests a build ran beside are over (for the fuzz build, the
# AddressSanitizer tests and the whole ThreadSanitizer stage): a build still
# running then is stopped and finished in the foreground at the run's own
# priority (ninja keeps every object already built): left at the lowest
# priority it would get almost no processor time on a machine busy with
# other work, and lowering a process's niceness again needs root.
finish_build() {
  local name=$1
  local rc seconds pid=${build_pid[$name]} rest=""
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" || true
    local t0=$SECONDS
    echo "==== $name: the tests beside the build are over; the rest of it is built at the run's own priority"
    rc=0
    eval "${build_cmd[$name]}" >>"build/$name-build.log" 2>&1 || rc=$?
    seconds=$((SECONDS - build_t0[$name]))
    rest=", the last $((SECONDS - t0)) s after them"
  else
    wait "$pid" || true
    read -r rc seconds <"build/$name-build.status" || { rc=1 seconds=0; }
  fi
  unset "build_pid[$name]"
  echo "==== $name: build ($seconds s, beside the tests$rest)"
  cat "build/$name-build.log"
  [ "$rc" -eq 0 ] || build_failed "$name"
  build_s=$seconds
}

# The sanitizer builds, as functions so that they can run in the background.
build_asan() {
  configure build/asan "$sanitizer_flags" -DSKR_SANITIZE=ON -DSKR_BUILD_BENCHMARKS=OFF &&
    cmake --build build/asan -j "$jobs"
}
build_tsan() {
  configure build/tsan "$sanitizer_flags" -DSKR_TSAN=ON -DSKR_BUILD_BENCHMARKS=OFF &&
    cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
}

# Format: every C and C++ source follows the root .clang-format. A file that
# differs fails this stage (run tools/format.sh to rewrite the tree).
t0=$SECONDS
echo "==== format: check"
# The files are checked side by side; each one that differs is named.
unformatted=()
while IFS= read -r f; do
  [ -n "$f" ] && unformatted+=("$f")
done < <(bash tools/format.sh --list | tr '\n' '\0' |
  xargs -0 -r -n 1 -P "$jobs" sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' sh |
  sort)
if [ ${#unformatted[@]} -eq 0 ]; then
  summary+=("$(printf '%-8s check %4ss  every source file is formatted' format $((SECONDS - t0)))")
else
  status=1
  summary+=("$(printf '%-8s check %4ss  %d files differ from .clang-format' format $((SECONDS - t0)) ${#unformatted[@]})")
  for f in "${unformatted[@]}"; do summary+=("           $f"); done
fi
echo "==== format: ${summary[-1]#format}"

# Layers: every include of the program runs down its layers
# (docs/ARCHITECTURE.md), save the named exceptions.
t0=$SECONDS
echo "==== layers: check"
if layers_out=$(python3 tools/check_layers.py); then
  summary+=("$(printf '%-8s check %4ss  %s' layers $((SECONDS - t0)) "${layers_out##*$'\n'}")")
else
  status=1
  summary+=("$(printf '%-8s check %4ss  includes run against the layers:' layers $((SECONDS - t0)))")
  while IFS= read -r l; do summary+=("           $l"); done <<<"$layers_out"
fi
echo "==== layers: ${summary[-1]#layers}"

# Normal build: everything, benchmarks included, so that they keep compiling.
t0=$SECONDS
echo "==== release: build"
configure build/release "$release_flags" || build_failed release
cmake --build build/release -j "$jobs" || build_failed release
release_build_s=$((SECONDS - t0))

# Links: every symbol a library of the release build takes from another
# comes from a library below it (docs/ARCHITECTURE.md), read with nm.
t0=$SECONDS
echo "==== links: check"
if links_out=$(python3 tools/check_links.py build/release); then
  summary+=("$(printf '%-8s check %4ss  %s' links $((SECONDS - t0)) "${links_out##*$'\n'}")")
else
  status=1
  summary+=("$(printf '%-8s check %4ss  symbols taken from a library above:' links $((SECONDS - t0)))")
  while IFS= read -r l; do summary+=("           $l"); done <<<"$links_out"
fi
echo "==== links: ${summary[-1]#links}"

# AddressSanitizer + UndefinedBehaviorSanitizer: everything the tests use,
# built beside the normal build's tests.
start_build asan build_asan
run_tests release build/release "$release_build_s" --timeout 600
finish_build asan

# ThreadSanitizer: only the test programs it runs. It and the fuzz targets
# start building beside the AddressSanitizer tests; the fuzz build goes on
# through the ThreadSanitizer stage and is finished before the fuzz run.
[ -n "${SKR_SKIP_TSAN:-}" ] || start_build tsan build_tsan
[ -n "${SKR_SKIP_FUZZ:-}" ] || start_build fuzz env SKR_FUZZ_BUILD_ONLY=1 bash tools/fuzz.sh
run_tests asan build/asan "$build_s" --timeout 900

if [ -z "${SKR_SKIP_TSAN:-}" ]; then
  finish_build tsan
  run_tests tsan build/tsan "$build_s" --timeout 900 -L "$tsan_labels"
fi

# Fuzz smoke run: every fuzz target for a few seconds from its seed corpus,
# which replays the inputs of past findings first.
if [ -z "${SKR_SKIP_FUZZ:-}" ]; then
  finish_build fuzz
  t0=$SECONDS
  echo "==== fuzz: run"
  rc=0
  bash tools/fuzz.sh 5 2>&1 | tee build/fuzz.log || rc=$?
  line=$(grep -E '^fuzz: [0-9]+ passed' build/fuzz.log | tail -n 1 || true)
  summary+=("$(printf '%-8s build %4ss  run %4ss  %s' fuzz "$build_s" $((SECONDS - t0)) "${line:-fuzz run ended without a result (status $rc)}")")
  if [ "$rc" -ne 0 ]; then
    status=1
    while IFS= read -r l; do summary+=("           $l"); done < <(grep -E ' FAILED ' build/fuzz.log || true)
  fi
fi

# What the tests left in their temporary folder (removed at exit) is named
# here, so that a test that stops cleaning up is noticed.
left=$(find "$test_tmp" -mindepth 1 -maxdepth 1 | wc -l)
if [ "$left" -ne 0 ]; then
  summary+=("$(printf "%-8s %d entries left in the tests' temporary folder:" tmp "$left")")
  while IFS= read -r l; do summary+=("           $l"); done \
    < <(find "$test_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | head -n 20)
fi

summary+=("$(printf '%-8s %4ss  the whole run' total "$SECONDS")")
echo
echo "==== summary"
for l in "${summary[@]}"; do echo "$l"; done
if [ "$status" -eq 0 ]; then echo "==== all stages passed"; else echo "==== FAILED"; fi
exit $status
