#!/bin/sh
# Runs one test program for ctest and fails it when it ended before its
# summary, whatever its exit status:
#
#   run_test.sh <program> [arguments...]
#
# A test program that ends in the middle of its run (an exit or _exit from a
# test, its main thread gone while others finish, an exec that replaced it)
# can end with status 0, which ctest would count as passed. The wrapper
# makes a marker file and names it in TEST_PREMATURE_EXIT_FILE; GoogleTest
# writes that file when its run starts and removes it only when the run
# reaches its end, and the whole-program scripts remove it at their own end.
# A marker still there afterwards means the program never got that far: the
# wrapper says so and ends with a failure (the program's own status when it
# failed, else 1). Otherwise it ends with the program's status.
#
# Markers are made in TMPDIR (the test command's private folder), one per
# run, so tests run side by side never share one.
if [ $# -eq 0 ]; then
  echo "usage: run_test.sh <program> [arguments...]" >&2
  exit 2
fi
marker=$(mktemp "${TMPDIR:-/tmp}/skr_run_test_XXXXXX") || {
  echo "run_test.sh: no marker file could be made in ${TMPDIR:-/tmp}" >&2
  exit 2
}
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
  rm -f "$marker"
  echo "run_test.sh: $1 ended before the end of its run (exit status $status):" \
    "a test program that stops in the middle is a failure" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
