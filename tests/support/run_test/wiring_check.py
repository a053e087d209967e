#!/usr/bin/env python3
"""Checks that every test ctest knows in a build runs through the test
wrapper, which fails a test program that ends before the end of its run:

    wiring_check.py <ctest> <build folder> <run_test.sh>

Exit status 0 when every test's command starts with `/bin/sh <run_test.sh>`;
else names the tests that do not, and 1."""

import json
import os
import subprocess
import sys


def main():
    marker = os.environ.pop("TEST_PREMATURE_EXIT_FILE", None)
    ctest, build, wrapper = sys.argv[1:4]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    unwrapped = [t["name"] for t in tests if t.get("command", [])[:2] != ["/bin/sh", wrapper]]
    for name in unwrapped:
        print("not run through %s: %s" % (wrapper, name))
    if not tests:
        print("ctest lists no test in %s" % build)
    if marker:
        os.remove(marker)
    return 1 if unwrapped or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
