#!/usr/bin/env bash
# The project's test command: installs what it needs, builds the project in a
# normal build and in an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and runs every test with ctest in both. The threading and pipeline-queue
# tests also run under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash tools/setup.sh

jobs=$(nproc)
export GTEST_COLOR=no
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:suppressions=$top/tools/tsan.supp"

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

status=0
build build/release
(cd build/release && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1

build build/asan -DSKR_SANITIZE=ON -DSKR_BUILD_BENCHMARKS=OFF
(cd build/asan && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1

if [ -z "${SKR_SKIP_TSAN:-}" ] && ls tests/core/thread/*_test.cpp >/dev/null 2>&1; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKR_TSAN=ON -DSKR_BUILD_BENCHMARKS=OFF >/dev/null
  # The threading primitives and the pipeline's queues and stages.
  cmake --build build/tsan -j "$jobs" --target test_core_thread test_app_Installer_f_utils
  (cd build/tsan && ctest -j "$jobs" --output-on-failure --timeout 900 -L '^(core_thread|app_Installer_f_utils)$') || status=1
fi

# Fuzz smoke run: every fuzz target for a few seconds from its seed corpus,
# which replays the inputs of past findings first.
if [ -z "${SKR_SKIP_FUZZ:-}" ]; then
  bash tools/fuzz.sh 5 || status=1
fi

exit $status
