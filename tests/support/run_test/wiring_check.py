#!/usr/bin/env python3
"""Checks how ctest runs the tests of a build:

    wiring_check.py <ctest> <build folder> <run_test.sh>

- every test's command starts with `/bin/sh <run_test.sh>`, the wrapper that
  fails a test program ending before the end of its run;
- the whole-program scripts of tests/e2e/ split into shards (--shard I/N)
  run each of their runs in exactly one shard, and no shard is empty;
- a script given a shard without a run fails.

Exit status 0 when both hold; else names what does not, and 1."""

import importlib.util
import json
import os
import subprocess
import sys
import tempfile


def e2e_runs(script):
    """The runs of a whole-program script: its RUNS, or its one run."""
    sys.path.insert(0, os.path.dirname(script))
    spec = importlib.util.spec_from_file_location(
        "e2e_" + os.path.basename(script)[:-3], script)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module, getattr(module, "RUNS", None)


def shard_runs(script):
    """How the scripts take a shard's runs (installer_e2e.runs_of_shard)."""
    module, _ = e2e_runs(os.path.join(os.path.dirname(script), "installer_e2e.py"))
    return module.runs_of_shard


def check_shards(tests, problems):
    """Every run of a sharded script in exactly one of its shards."""
    shards_of = {}  # script -> {spec: test name}
    for t in tests:
        cmd = t.get("command", [])
        scripts = [a for a in cmd if a.endswith("_e2e.py")]
        if not scripts:
            continue
        spec = cmd[cmd.index("--shard") + 1] if "--shard" in cmd else "0/1"
        shards_of.setdefault(scripts[0], {})[spec] = t["name"]
    for script, specs in sorted(shards_of.items()):
        module, runs = e2e_runs(script)
        if runs is None:
            if list(specs) != ["0/1"]:
                problems.append("%s has no RUNS but is split: %s" % (script, sorted(specs)))
            continue
        counts = {name: 0 for name in runs}
        for spec, test in sorted(specs.items()):
            if int(spec.split("/")[1]) != len(specs):
                problems.append("%s: %s is not one of %d shards" % (test, spec, len(specs)))
            chosen = shard_runs(script)(runs, spec)
            if not chosen:
                problems.append("%s (--shard %s) holds no run of %s" % (test, spec, script))
            for name in chosen:
                counts[name] += 1
        for name, n in counts.items():
            if n != 1:
                problems.append("run %s of %s lies in %d shards" % (name, script, n))


def check_refused_shards(problems):
    """A shard with no run, or beyond its count, ends the script with a
    failure before anything starts, never a pass that ran nothing."""
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "e2e", "installer_e2e.py")
    _, runs = e2e_runs(script)
    for spec in ("%d/%d" % (len(runs), len(runs) + 1), "%d/%d" % (len(runs), len(runs))):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([sys.executable, script, "--installer", "/nonexistent",
                                "--out", out, "--shard", spec],
                               capture_output=True, text=True, timeout=60)
        if r.returncode == 0 or "PASS" in r.stdout:
            problems.append("installer_e2e.py --shard %s ended with status 0: %s%s"
                            % (spec, r.stdout, r.stderr))


def main():
    marker = os.environ.pop("TEST_PREMATURE_EXIT_FILE", None)
    ctest, build, wrapper = sys.argv[1:4]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    problems = ["not run through %s: %s" % (wrapper, t["name"]) for t in tests
                if t.get("command", [])[:2] != ["/bin/sh", wrapper]]
    if not tests:
        problems.append("ctest lists no test in %s" % build)
    check_shards(tests, problems)
    check_refused_shards(problems)
    for p in problems:
        print(p)
    if marker:
        os.remove(marker)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
