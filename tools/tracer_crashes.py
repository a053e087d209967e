#!/usr/bin/env python3
"""Lists the tests of a ctest log that failed only because LeakSanitizer's
own tracer crashed after the test had passed.

The leak checker stops every thread of the process at exit and reads their
registers from a tracer thread; that tracer sometimes takes a segmentation
fault of its own ("Tracer caught signal 11"), a known fault of the sanitizer
runtime, not of the program. A test counts as such a failure when its output
shows GoogleTest's "[  PASSED  ]" with no failed test, and the tracer's crash.
Any other failure keeps the stage red as it is.

Usage: tracer_crashes.py [--regex] CTEST_LOG
Prints one test name per line (with --regex, one ctest -R expression that
matches exactly those names); exits 1 when some failure is of another kind
(then nothing should be rerun), 0 otherwise.
"""

import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(\*\*\*)?(\S.*?)\s+[\d.]+ sec$")
BOUNDARY = re.compile(r"^(\s*\d+/\d+ Test\s+#\d+: |\s+Start\s+\d+: |\d+% tests passed)")


def main(path, as_regex):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    crashed, other = [], []
    i = 0
    while i < len(lines):
        m = RESULT.match(lines[i])
        i += 1
        if not m or m.group(3).startswith("Passed") or "Skipped" in m.group(3) or \
                "Not Run" in m.group(3):
            continue
        body = []
        while i < len(lines) and not BOUNDARY.match(lines[i]):
            body.append(lines[i])
            i += 1
        text = "\n".join(body)
        passed = "[  PASSED  ]" in text and "[  FAILED  ]" not in text
        tracer = "Tracer caught signal" in text and \
            "LeakSanitizer has encountered a fatal error" in text
        (crashed if passed and tracer else other).append(m.group(1))
    if as_regex:
        if crashed:
            print("^(" + "|".join(re.escape(n) for n in crashed) + ")$")
    else:
        for name in crashed:
            print(name)
    return 1 if other else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    regex = args[:1] == ["--regex"]
    sys.exit(main(args[-1], regex))
