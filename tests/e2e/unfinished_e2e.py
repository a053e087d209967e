#!/usr/bin/env python3
"""Whole-program runs of an install that ends without a word, under Xvfb
against the test mirror (the fixtures of installer_e2e.py).

    unfinished_e2e.py --installer PATH --out DIR [--only NAME]

Runs:
  killed    the installer is killed (SIGKILL) in the middle of the install:
            its copy stays, marked unfinished, in the copies registry. The
            next run does not call it installed and offers no run of it
            ("did not finish"); "Finish Installing the Skyrend Demo" fetches
            what is missing, and the copy is then exactly the tree a whole
            install makes; only then is it started.
  went_on   a file of the install cannot be written (larger than the program
            may write, as on a volume that is full); the user answers the
            error with "Continue": the install ends on the finish page with
            the problem, the copy keeps its mark, and the next run offers to
            finish it (never calls it installed nor runs it) and finishes it
            to the exact tree, as for a killed install.
  cut_short the folder archive of the data files is cut short every time it
            is sent; past the retries the install asks about it by its
            address and the reason in words (never an empty subject nor a
            bare number), the user answers "Continue", and the finish page
            (kept as a screenshot) names it the same way.
  update_went_on
            a copy installed whole has lost its large file; the update cannot
            write it again (the same limit as went_on) and the user answers
            the error with "Continue": the update ends on its finish page
            with the problem, the copy is marked unfinished, and the next
            run offers to finish it (never calls it installed nor runs it)
            and finishes it to the exact tree.
  mark_fifo a whole install's mark is replaced by a FIFO (the copy then counts
            as unfinished): finishing it, Next on the disk space page does
            not hang on the FIFO; an alert names the copy, the mark and the
            reason, Return answers it, the disk space page is back, nothing
            is fetched and the FIFO is left as it was.
  mark_stays
            a folder is put in the place of the copy's mark while the copy
            installs: the mark cannot be removed at the end. The finish page
            (kept as a screenshot) tells of the problem, naming the mark and
            the reason, never that the copy is finished, and offers no
            flight; the mark stays, and the next run offers to finish the
            copy.
  analytics_full
            a copy whose README.txt and analytics file are gone is finished
            on a volume of its own (a tmpfs in a private mount namespace)
            with one page of room left: README.txt fills the volume, so the
            analytics file cannot be written. The alert (kept as a
            screenshot) names the file and the reason, a full disk, with no
            advice that fits only another reason; the finish page follows.
  analytics_full_japanese
            the same with the program in Japanese and the script waiting on
            Japanese texts: the alert (kept as a screenshot, its lines
            broken where Japanese allows) shows its four lines in Japanese,
            the reason a full disk; the finish page follows, and every text
            looked up has its translation.
  update_mark_unread
            a demo copy is updated whole to the full release, and then a
            folder stands in the mark's place (the state an update leaves
            when its mark cannot be removed). Finishing it, the disk space
            page names the full release; Next raises the mark's alert, the
            folder is removed before it is answered, and the copy ends at the
            full release exactly ("already up to date", with a flight
            offered): no file is asked about as modified, nothing of the
            demo is fetched but its manifest.
  x_lost    the installer's X server ends in the middle of the install: the
            installer ends its install as a confirmed cancel would (the new
            folder removed, the log ended in order); the next run, on a new X
            server, finds no copy, installs anew to the same exact tree.
Exit status 0 when every run passed.
"""

import filecmp
import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import installer_e2e  # noqa: E402
import translated_e2e  # noqa: E402
from installer_e2e import (DEST_NAME, RELEASE, Failure, Mirror, Run, Xvfb, check,  # noqa: E402
                           md5, stop_process, tear_down)

# The mark a copy holds until its install has finished.
MARK = ".skyrend_install\\unfinished"

# From the welcome page on to the destination page, the defaults taken.
WALK_TO_DESTINATION = """next
page End User License Agreement
click |-I agree
frames 3
next
page Pick Install Destination
"""

# On to the install page.
WALK_TO_INSTALL = WALK_TO_DESTINATION + """next
"""

# Up to the install page, which is read at every frame whose figures change.
INSTALL_UNTIL_KILLED = """
page Welcome
""" + WALK_TO_INSTALL + """page Installing Skyrend 10 Demo
watch Installing Skyrend 10 Demo
frames 100000000
"""

FINISH_SCRIPT = """
page did not finish
shot 1_unfinished
click Finish Installing the Skyrend Demo
page I found the following copy
next
page You are about to download
next
page I have finished updating
shot 2_finished
end
click Fly Skyrend Now
"""

INSTALL_AGAIN_SCRIPT = """
page Welcome
shot 1_welcome
""" + WALK_TO_INSTALL + """page Finished Web Demo Install
shot 2_finish
end
click Fly Skyrend 10 Now
"""

# The error of the install is answered "Continue" (the dialog's second
# button), asked for before the install starts so that no error can come
# before it.
WENT_ON_SCRIPT = """
page Welcome
""" + WALK_TO_DESTINATION + """xbutton 2
next
page There was a problem installing
shot 1_problem
end
quit
"""

# A whole install, left on its finish page.
INSTALL_WHOLE_SCRIPT = """
page Welcome
""" + WALK_TO_INSTALL + """page Finished Web Demo Install
end
quit
"""

# The update of the installed copy, its error answered "Continue" (asked for
# before the update starts).
UPDATE_WENT_ON_SCRIPT = """
page already have the Skyrend 10 demo
click Update the Skyrend Demo
page I found the following copy
next
page You are about to download
xbutton 2
next
page There was a problem updating
shot 1_problem
end
quit
"""

# Finishing a copy whose mark cannot be written: Next on the disk space page
# raises an alert (answered from outside with Return); the page is then
# still the disk space page.
MARK_FIFO_SCRIPT = """
page did not finish
click Finish Installing the Skyrend Demo
page I found the following copy
next
page You are about to download
shot 1_disk_space
next
page You are about to download
shot 3_back_on_disk_space
end
quit
"""

# The install, watched until it ends on its finish page, which tells that the
# mark stays.
MARK_STAYS_SCRIPT = """
page Welcome
""" + WALK_TO_INSTALL + """page Installing Skyrend 10 Demo
watch Installing Skyrend 10 Demo
page There was a problem installing
shot 1_mark_stays
end
quit
"""

# The next run's welcome page, which offers to finish the copy.
NEXT_UNFINISHED_SCRIPT = """
page did not finish
shot 1_unfinished
end
quit
"""


# What one file the installer writes may hold in the went_on run: every file
# of WENT_ON_RELEASE but its large one fits.
WENT_ON_FILE_LIMIT = 100000
WENT_ON_RELEASE = dict(RELEASE, files=[
    dict(f, size=3000) if f["path"].startswith("Resources/data/") else f
    for f in RELEASE["files"]])

# The folder archive of the data files is cut short every time it is sent:
# the install halts on it past the retries, naming it by its address.
CUT_SHORT_RULES = [{"path": "*/data.zip", "action": "truncate", "bytes": 100}]
CUT_SHORT_REASON = "We were unable to open a zip file. It may be missing or damaged"

# The data files arrive slowly, so the install is cut short with some files
# written and others not.
RULES = [{"path": "*.dat*", "action": "drip", "chunk": 20000, "interval": 0.1}]


def expected_tree(mirror):
    """{relative path: md5 of the content (of the target, for a link)} of a
    whole Linux install of RELEASE, with the analytics file."""
    with open(os.path.join(mirror.work, "summary.json")) as f:
        summary = json.load(f)
    os_of = {f["path"]: f.get("os", 0) for f in RELEASE["files"]}
    want = {}
    for e in summary["files"]:
        path = e["path"]
        if os_of[path] in (0, 3) and not path.startswith("Global Scenery") and \
                e["signature"] != "GONE":
            want[path] = e["signature"]
    return want


def tree_of(dest):
    """{relative path: md5} of every file and link under dest."""
    got = {}
    for root, dirs, files in os.walk(dest):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, dest)
            if os.path.islink(full):
                got[rel] = hashlib.md5(os.readlink(full).encode()).hexdigest()
            elif os.path.isfile(full):
                got[rel] = md5(full)
    return got


def check_exact_tree(name, dest, mirror, send_analytics):
    want = expected_tree(mirror)
    prf = "Output/preferences/Skyrend Analytics.prf"
    want[prf] = hashlib.md5(b"I\n10 version\n_send_analytics %d\n" % send_analytics).hexdigest()
    got = tree_of(dest)
    got.pop("started.txt", None)  # written by the started simulator
    check(got == want, "%s: the installed tree differs: missing %s, extra %s, wrong %s" %
          (name, sorted(set(want) - set(got)), sorted(set(got) - set(want)),
           sorted(p for p in want if p in got and got[p] != want[p])))
    check(os.stat(os.path.join(dest, "Skyrend.app")).st_mode & 0o777 == 0o755,
          "%s: the launch file lost its mode" % name)


def check_started(name, dest):
    started = os.path.join(dest, "started.txt")
    deadline = time.time() + 10
    while not os.path.exists(started) and time.time() < deadline:
        time.sleep(0.05)
    check(os.path.exists(started), "%s: the simulator was not started" % name)


def cut_short(act):
    """A trace handler that calls act(run, proc) once the install page shows
    data on its way (a bar past 5 %), with the copy's folder on disk."""
    state = {"done": False}

    def on_trace(run, proc, line):
        if state["done"] or not line.startswith("WATCH "):
            return
        progress = float(line[6:].split("\t", 1)[0])
        if progress < 0.05:
            return
        state["done"] = True
        check(os.path.isfile(os.path.join(run.dest(), MARK)),
              "%s: the copy being installed is not marked unfinished" % run.name)
        act(run, proc)
    return on_trace, state


def welcome_bodies(run):
    return [l for l in run.trace_lines if l.startswith("PAGE ")][:1]


def run_killed(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_killed_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, RULES)
        xvfb = Xvfb(work)
        on_trace, state = cut_short(lambda run_, proc: proc.send_signal(signal.SIGKILL))
        run = Run("killed", installer, out, INSTALL_UNTIL_KILLED, mirror.url(), on_trace,
                  home=home)
        run.expect_status_any = True
        run.play(xvfb)
        check(state["done"], "killed: the install page never showed progress")
        check(run.status == -signal.SIGKILL, "killed: exit status %s" % run.status)
        dest = run.dest()
        check(os.path.isfile(os.path.join(dest, MARK)), "killed: the copy lost its mark")
        partial = tree_of(dest)
        missing = set(expected_tree(mirror)) - set(partial)
        check(missing, "killed: the install was not cut short")
        with open(os.path.join(home, ".config", "skyrend_install_10.txt")) as f:
            check(f.read() == dest + "\n", "killed: registry line")
        run.cleanup()

        # The next run: the copy is not installed; it is finished.
        before = len(mirror.requests())
        run = Run("killed_next", installer, out, FINISH_SCRIPT, mirror.url(), home=home)
        run.play(xvfb)
        check_finished_next_run("killed_next", run, dest, mirror, 1)
        # An archive whose files were all whole before is not fetched again.
        with open(os.path.join(mirror.work, "summary.json")) as f:
            summary = json.load(f)
        members = {}
        for e in summary["files"]:
            if e["archive"] and e["path"] in expected_tree(mirror):
                members.setdefault(e["archive"], []).append(e)
        fetched = {r.get("path", "").rsplit("/", 1)[-1] for r in mirror.requests()[before:]}
        whole = [a for a, es in members.items()
                 if all(partial.get(e["path"]) == e["signature"] for e in es)]
        check(whole, "killed: nothing was whole before the kill")
        check(not set(whole) & fetched,
              "killed_next: fetched again: %s" % sorted(set(whole) & fetched))
        with open(os.path.join(home, ".config", "skyrend_install_10.txt")) as f:
            check(f.read() == dest + "\n", "killed_next: registry line")
    finally:
        tear_down(work, run, xvfb, mirror)


def check_finished_next_run(name, run, dest, mirror, send_analytics):
    """The run after an unfinished install (FINISH_SCRIPT): the copy is not
    called installed nor run; it is finished to the exact tree, then
    started."""
    check("DONE" in run.trace_lines, "%s: the script did not end:\n%s\n%s" %
          (name, "\n".join(run.trace_lines), run.log()[-3000:]))
    first = welcome_bodies(run)
    check(first and "did not finish" in first[0], "%s: first page %s" % (name, first))
    check(not any("already have" in l for l in run.trace_lines if l.startswith("PAGE ")),
          "%s: the unfinished copy was called installed" % name)
    log = run.log()
    check(log.count("Launching: ") == 1, "%s: launches: %d" % (name, log.count("Launching: ")))
    check(not os.path.exists(os.path.join(dest, MARK)), "%s: the mark remains" % name)
    check_exact_tree(name, dest, mirror, send_analytics)
    check_started(name, dest)


def run_went_on(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_went_on_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, release=WENT_ON_RELEASE)
        with open(os.path.join(mirror.work, "summary.json")) as f:
            sizes = {e["path"]: e["size"] for e in json.load(f)["files"]}
        too_large = sorted(p for p, n in sizes.items() if n > WENT_ON_FILE_LIMIT)
        check(too_large == ["Resources/big/three.dat"], "went_on: large files %s" % too_large)
        xvfb = Xvfb(work)
        run = Run("went_on", installer, out, WENT_ON_SCRIPT, mirror.url(), home=home)
        run.file_size_limit = WENT_ON_FILE_LIMIT
        run.play(xvfb)
        check("DONE" in run.trace_lines, "went_on: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        asked = [l for l in run.trace_lines if l.startswith("ASK ")]
        check(len(asked) == 1 and "An error occurred during installation:" in asked[0] and
              "attempt to repair the damaged files later" in asked[0],
              "went_on: questions asked: %s" % asked)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "There was a problem installing" in finish[-1],
              "went_on: finish page %s" % finish)
        dest = run.dest()
        partial = tree_of(dest)
        check("README.txt" in partial and "Resources/big/three.dat" not in partial,
              "went_on: installed %s" % sorted(partial))
        check(os.path.isfile(os.path.join(dest, MARK)),
              "went_on: a copy with a file not written lost its mark")
        check("Launching: " not in run.log(), "went_on: the copy was started")
        with open(os.path.join(home, ".config", "skyrend_install_10.txt")) as f:
            check(f.read() == dest + "\n", "went_on: registry line")
        run.cleanup()

        # The next run, with nothing in the way: the copy is finished.
        run = Run("went_on_next", installer, out, FINISH_SCRIPT, mirror.url(), home=home)
        run.play(xvfb)
        # The usage answer given on the first run's agreement page is kept.
        check_finished_next_run("went_on_next", run, dest, mirror, 2)
    finally:
        tear_down(work, run, xvfb, mirror)


def run_cut_short(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_cut_short_")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, rules=CUT_SHORT_RULES)
        xvfb = Xvfb(work)
        run = Run("cut_short", installer, out, WENT_ON_SCRIPT, mirror.url())
        run.play(xvfb)
        check("DONE" in run.trace_lines, "cut_short: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        fetched = [r for r in mirror.requests() if r.get("path", "").endswith("/data.zip")]
        check(len(fetched) == 6, "cut_short: the archive was fetched %d times" % len(fetched))
        # The archive by its address, on the question and on the finish page,
        # and the reason in words.
        said = "/skyrend_10_demo/Resources/data.zip: " + CUT_SHORT_REASON
        asked = [l for l in run.trace_lines if l.startswith("ASK ")]
        check(len(asked) == 1 and said in asked[0] and "http://127.0.0.1:" in asked[0],
              "cut_short: questions asked: %s" % asked)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "There was a problem installing" in finish[-1] and
              said in finish[-1] and "http://127.0.0.1:" in finish[-1],
              "cut_short: finish page %s" % finish)
        check(os.path.exists(os.path.join(run.shots, "1_problem.png")),
              "cut_short: no screenshot of the finish page")
    finally:
        tear_down(work, run, xvfb, mirror)


def run_update_went_on(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_update_went_on_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, release=WENT_ON_RELEASE)
        xvfb = Xvfb(work)
        run = Run("update_installed", installer, out, INSTALL_WHOLE_SCRIPT, mirror.url(),
                  home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "update_installed: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        dest = run.dest()
        check(not os.path.exists(os.path.join(dest, MARK)), "update_installed: the copy is marked")
        check_exact_tree("update_installed", dest, mirror, 2)
        run.cleanup()

        # The large file is lost: the update writes it again, past the limit.
        big = os.path.join(dest, "Resources/big/three.dat")
        os.remove(big)
        run = Run("update_went_on", installer, out, UPDATE_WENT_ON_SCRIPT, mirror.url(),
                  home=home)
        run.file_size_limit = WENT_ON_FILE_LIMIT
        run.play(xvfb)
        check("DONE" in run.trace_lines, "update_went_on: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        asked = [l for l in run.trace_lines if l.startswith("ASK ")]
        check(len(asked) == 1 and "An error occurred during update:" in asked[0] and
              "attempt to repair the damaged files later" in asked[0],
              "update_went_on: questions asked: %s" % asked)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished Web Update")]
        check(finish and "There was a problem updating Skyrend." in finish[-1],
              "update_went_on: finish page %s" % finish)
        check(not os.path.exists(big), "update_went_on: the large file was written")
        check(os.path.isfile(os.path.join(dest, MARK)),
              "update_went_on: a copy with a file not written is not marked")
        check("Launching: " not in run.log(), "update_went_on: the copy was started")
        run.cleanup()

        # The next run, with nothing in the way: the copy is finished.
        run = Run("update_went_on_next", installer, out, FINISH_SCRIPT, mirror.url(), home=home)
        run.play(xvfb)
        check_finished_next_run("update_went_on_next", run, dest, mirror, 2)
    finally:
        tear_down(work, run, xvfb, mirror)


ALERT_TEXT = "An error occurred while writing the file that marks the install as unfinished"


def answer_alert(run, xvfb, seen, page_shot="1_disk_space", alert_shot="2_alert",
                 before_answer=None, alert_text=ALERT_TEXT):
    """Answers the alert that begins with `alert_text` (the mark's, unless
    told) from outside, as a user would: once the disk space page has been
    kept as a screenshot (page_shot) and the screen then shows something else
    (the alert drawn over the page), that screen is kept (alert_shot),
    before_answer() is called once when given, and Return is pressed through
    the X server, until the log holds the alert (written when it is
    answered). Bounded in time."""
    env = dict(os.environ, DISPLAY=xvfb.display)
    page = os.path.join(run.shots, page_shot + ".png")
    shot = os.path.join(run.shots, alert_shot + ".png")
    raw = os.path.join(run.work, "alert.xwd")
    deadline = time.time() + 120
    while time.time() < deadline and alert_text not in run.log():
        if "pid" not in seen or not os.path.exists(page):
            time.sleep(0.05)
            continue
        shutil.copyfile(xvfb.screen(), raw)
        installer_e2e.xwd_png.convert(raw, shot + ".new")
        if filecmp.cmp(page, shot + ".new", shallow=False):
            time.sleep(0.05)
            continue
        os.replace(shot + ".new", shot)
        if before_answer is not None and not seen.get("before_answer"):
            seen["before_answer"] = True
            before_answer()
        windows = subprocess.run(["xdotool", "search", "--pid", str(seen["pid"])], env=env,
                                 capture_output=True, text=True, timeout=30).stdout.split()
        if windows:
            subprocess.run(["xdotool", "mousemove", "--window", windows[-1], "5", "5", "key",
                            "Return"], env=env, timeout=30)
            seen["presses"] = seen.get("presses", 0) + 1
        until = time.time() + 10
        while time.time() < until and alert_text not in run.log():
            time.sleep(0.05)
    seen["answered"] = alert_text in run.log()


def run_mark_fifo(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_mark_fifo_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        run = Run("mark_fifo_installed", installer, out, INSTALL_WHOLE_SCRIPT, mirror.url(),
                  home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "mark_fifo_installed: the script did not end")
        dest = run.dest()
        tree = tree_of(dest)
        run.cleanup()

        mark = os.path.join(dest, MARK)
        os.mkfifo(mark, 0o644)
        before = len(mirror.requests())
        run = Run("mark_fifo", installer, out, MARK_FIFO_SCRIPT, mirror.url(), home=home)
        seen = {}

        def note_pid(run_, proc, line):
            seen["pid"] = proc.pid

        run.on_trace = note_pid
        answering = threading.Thread(target=answer_alert, args=(run, xvfb, seen), daemon=True)
        answering.start()
        run.play(xvfb)
        answering.join(timeout=30)
        check(seen.get("answered"), "mark_fifo: no alert was raised:\n%s" % run.log()[-3000:])
        check("DONE" in run.trace_lines, "mark_fifo: the script did not end:\n%s" %
              "\n".join(run.trace_lines))
        log = run.log()
        check("Not a plain file" in log and mark in log and dest in log,
              "mark_fifo: the alert does not name the mark, the copy and the reason:\n%s" %
              log[-3000:])
        check(stat.S_ISFIFO(os.lstat(mark).st_mode), "mark_fifo: the FIFO was replaced")
        fetched = [r.get("path", "") for r in mirror.requests()[before:]]
        # The server list and the manifest are read before the disk space
        # page; no file of the release is fetched.
        files = [p for p in fetched
                 if not p.endswith("/server_list_10.txt") and not p.endswith("/directory.txt.zip")]
        check(not files, "mark_fifo: files were fetched: %s" % files)
        check(tree_of(dest) == tree, "mark_fifo: the copy changed")
        check("Launching: " not in log, "mark_fifo: the copy was started")
    finally:
        tear_down(work, run, xvfb, mirror)


def run_mark_stays(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_mark_stays_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, RULES)
        xvfb = Xvfb(work)

        def mark_to_folder(run_, proc):
            mark = os.path.join(run_.dest(), MARK)
            os.remove(mark)
            os.mkdir(mark)

        on_trace, state = cut_short(mark_to_folder)
        run = Run("mark_stays", installer, out, MARK_STAYS_SCRIPT, mirror.url(), on_trace,
                  home=home)
        run.play(xvfb)
        check(state["done"], "mark_stays: the install page never showed progress")
        check("DONE" in run.trace_lines, "mark_stays: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        dest = run.dest()
        mark = os.path.join(dest, MARK)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "There was a problem installing" in finish[-1] and
              "could not be removed: Is a directory" in finish[-1] and mark in finish[-1] and
              "I have finished" not in finish[-1],
              "mark_stays: finish page %s" % finish)
        check(os.path.isdir(mark), "mark_stays: the folder in the mark's place is gone")
        check("Launching: " not in run.log(), "mark_stays: the copy was started")
        # Every file is in place: only the mark stays.
        got = tree_of(dest)
        want = expected_tree(mirror)
        check(all(got.get(p) == want[p] for p in want),
              "mark_stays: files not in place: %s" % sorted(p for p in want if got.get(p) != want[p]))
        run.cleanup()

        # The next run agrees with the finish page: the copy is to be finished.
        run = Run("mark_stays_next", installer, out, NEXT_UNFINISHED_SCRIPT, mirror.url(), home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "mark_stays_next: the script did not end:\n%s" %
              "\n".join(run.trace_lines))
        first = welcome_bodies(run)
        check(first and "did not finish" in first[0] and "already have" not in first[0],
              "mark_stays_next: first page %s" % first)
    finally:
        tear_down(work, run, xvfb, mirror)


# Finishing a copy on a volume with one page of room: the analytics file's
# alert (answered from outside with Return) comes over the install page,
# then the finish page.
ANALYTICS_FULL_SCRIPT = """
page did not finish
click Finish Installing the Skyrend Demo
page I found the following copy
next
page You are about to download
shot 1_disk_space
next
page I have finished updating
shot 3_finished
end
quit
"""

# The demo release, published before the full one on the same mirror tree.
TWO_DEMO = {
    "release_folder": "skyrend_10_demo",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
    "files": [
        {"path": "Skyrend.app", "mode": "755", "content": installer_e2e.STUB_APP},
        {"path": "README.txt", "content": "read me, demo\n", "packing": "raw"},
        {"path": "Instructions/Manual.txt", "content": "manual, demo\n"},
        {"path": "Resources/default data/stars.txt", "content": "Sirius\n", "packing": "folder"},
        {"path": "Resources/default data/earth.dat", "size": 40000, "packing": "folder"},
        {"path": "Output/preferences/notes.txt", "content": "notes\n"},
    ],
}

# The full release: the demo's three text files changed, one file added.
TWO_FULL = {
    "release_folder": "skyrend_10",
    "demo_folder": "skyrend_10_demo",
    "final_folder": "skyrend_10",
    "beta_folder": "skyrend_10",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
    "files": [
        {"path": "Skyrend.app", "mode": "755", "content": installer_e2e.STUB_APP},
        {"path": "README.txt", "content": "read me, full\n", "packing": "raw",
         "history": [{"content": "read me, demo\n"}]},
        {"path": "Instructions/Manual.txt", "content": "manual, full\n",
         "history": [{"content": "manual, demo\n"}]},
        {"path": "Resources/default data/stars.txt", "content": "Sirius\nVega\n",
         "packing": "folder", "history": [{"content": "Sirius\n"}]},
        {"path": "Resources/default data/earth.dat", "size": 40000, "packing": "folder"},
        {"path": "Resources/default data/moon.dat", "size": 20000, "packing": "folder"},
        {"path": "Output/preferences/notes.txt", "content": "notes\n"},
    ],
}

UPDATE_WHOLE_SCRIPT = """
page already have the Skyrend 10 demo
click Update the Skyrend Demo
page I found the following copy
next
page You are about to download
next
page I have finished updating
end
quit
"""

ANALYTICS_ALERT_TEXT = "An error occurred while writing the analytics preferences file"


def private_mount_namespace(name):
    """The unshare command that gives a private mount namespace here: a user
    namespace of its own where the kernel allows one (Debian does), else, as
    root, a mount namespace alone. Neither is to be had in a chroot (the
    kernel refuses a user namespace there, and the root's mounts cannot be
    made private): the run is then skipped, as the test programs skip
    theirs."""
    tried = []
    for cmd in (["unshare", "--user", "--map-root-user", "--mount"], ["unshare", "--mount"]):
        if cmd == ["unshare", "--mount"] and os.geteuid() != 0:
            continue
        probe = subprocess.run(cmd + ["true"], capture_output=True, text=True, timeout=30)
        if probe.returncode == 0:
            return cmd
        tried.append("%s: %s" % (" ".join(cmd), probe.stderr.strip()))
    raise installer_e2e.Skipped("%s: no private mount namespace here (%s)" %
                                (name, "; ".join(tried)))


def full_volume_launcher(work, installer, volume, stage, unshare):
    """A launcher that mounts a tmpfs at `volume` in a private mount
    namespace made by `unshare` (private_mount_namespace: seen by nothing
    else, gone with the process), copies `stage` into it, fills it but for
    one page and starts the installer there (exec keeps the process id)."""
    path = os.path.join(work, "installer_full_volume")
    with open(path, "w") as f:
        f.write("""#!/bin/sh
exec %s sh -e -c '
mount -t tmpfs -o size=4m,mode=0755 skr_full "$1"
cp -a "$2/." "$1/"
avail=$(stat -f -c %%a "$1")
page=$(stat -f -c %%S "$1")
head -c $(( (avail - 1) * page )) /dev/zero > "$1/filler"
[ "$(stat -f -c %%a "$1")" -eq 1 ]
shift 2
exec "$@"' sh "%s" "%s" "%s" "$@"
""" % (" ".join(unshare), volume, stage, installer))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def full_volume_copy(name, installer, out, work, home, mirror, xvfb):
    """Installs a whole copy (in English) and stages it, unfinished and
    without its README.txt and its analytics file, to be finished on a full
    volume mounted at <work>/volume by full_volume_launcher. Returns
    (volume, stage, dest, unshare), dest being the copy's path on the volume,
    as the copies registry now names it, and unshare the command that gives
    the volume its private mount namespace (the run is skipped where there
    is none)."""
    unshare = private_mount_namespace(name)
    run = Run(name + "_installed", installer, out, INSTALL_WHOLE_SCRIPT, mirror.url(), home=home)
    try:
        run.play(xvfb)
        check("DONE" in run.trace_lines, "%s_installed: the script did not end:\n%s" %
              (name, "\n".join(run.trace_lines)))
    finally:
        run.cleanup()

    # The copy moves to where the volume will be mounted, unfinished,
    # without its README.txt and its analytics file.
    volume = os.path.join(work, "volume")
    stage = os.path.join(work, "stage")
    os.makedirs(volume)
    os.makedirs(stage)
    os.rename(run.dest(), os.path.join(stage, DEST_NAME))
    copy = os.path.join(stage, DEST_NAME)
    os.remove(os.path.join(copy, "README.txt"))
    os.remove(os.path.join(copy, "Output/preferences/Skyrend Analytics.prf"))
    with open(os.path.join(copy, MARK), "w") as f:
        f.write("The install of this copy has not finished: the demo release.\n")
    dest = os.path.join(volume, DEST_NAME) + "/"
    with open(os.path.join(home, ".config", "skyrend_install_10.txt"), "w") as f:
        f.write(dest + "\n")
    return volume, stage, dest, unshare


def finish_on_full_volume(name, launcher, out, script, mirror, xvfb, home, alert_text):
    """Plays `script` with `launcher`, the alert that begins with
    `alert_text` answered from outside (its screen kept as 2_alert.png), and
    returns the run and the alert's box as the log holds it (its five lines,
    without the leading "| ")."""
    seen = {}

    def note_pid(run_, proc, line):
        seen["pid"] = proc.pid

    run = Run(name, launcher, out, script, mirror.url(), note_pid, home=home)
    answerer = threading.Thread(target=answer_alert, args=(run, xvfb, seen),
                                kwargs={"alert_text": alert_text}, daemon=True)
    answerer.start()
    try:
        run.play(xvfb)
        answerer.join(130)
        check("DONE" in run.trace_lines, "%s: the script did not end:\n%s\n%s" %
              (name, "\n".join(run.trace_lines), run.log()[-3000:]))
        check(seen.get("answered"), "%s: the alert was not raised or answered; log:\n%s" %
              (name, run.log()[-3000:]))
        check(os.path.exists(os.path.join(run.shots, "2_alert.png")),
              "%s: no screenshot of the alert" % name)
        lines = run.log().splitlines()
        first = [i for i, l in enumerate(lines) if "| " + alert_text in l]
        check(len(first) == 1, "%s: the alert is logged %d times" % (name, len(first)))
        box = [l.split("| ", 1)[1] if "| " in l else "" for l in lines[first[0]:first[0] + 5]]
    except BaseException:
        run.cleanup()
        raise
    return run, box


def run_analytics_full(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_analytics_full_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        volume, stage, dest, unshare = full_volume_copy("analytics_full", installer, out, work,
                                                        home, mirror, xvfb)
        launcher = full_volume_launcher(work, installer, volume, stage, unshare)
        run, box = finish_on_full_volume("analytics_full", launcher, out, ANALYTICS_FULL_SCRIPT,
                                         mirror, xvfb, home, ANALYTICS_ALERT_TEXT)
        alert = "\n".join(box)
        check("No space left on device" in alert and
              dest + "Output/preferences/Skyrend Analytics.prf" in alert,
              "analytics_full: the alert names no file or no reason:\n%s" % alert)
        check("Make sure" not in alert and "inside the installation" not in alert,
              "analytics_full: the alert gives advice for another reason:\n%s" % alert)
        finish = [l for l in run.trace_lines if l.startswith("PAGE ") and "finished updating" in l]
        check(finish, "analytics_full: no finish page: %s" % run.pages())
    finally:
        tear_down(work, run, xvfb, mirror)


# The same finish with the program in Japanese: the pages are waited on by
# their Japanese texts (Resources/Japanese.txt).
ANALYTICS_FULL_JAPANESE_SCRIPT = """
page インストールが完了していません
click Skyrend デモのインストールを完了
page アップデートする Skyrend 10 が見つかりました
next
page の圧縮データをダウンロードします
shot 1_disk_space
next
page のアップデートが完了しました
shot 3_finished
end
quit
"""

# The analytics file's alert and its lines in Japanese.
ANALYTICS_ALERT_JAPANESE = "この Skyrend のコピーの分析設定ファイルの書き込み中にエラーが発生しました。"
FULL_DISK_JAPANESE = "エラー： デバイスに空き領域がありません。ハードディスクがいっぱいの可能性があります"


def run_analytics_full_japanese(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_analytics_full_ja_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        volume, stage, dest, unshare = full_volume_copy("analytics_full_japanese", installer,
                                                        out, work, home, mirror, xvfb)
        launcher = full_volume_launcher(work, translated_e2e.wrapper(work, installer, "ja"),
                                        volume, stage, unshare)
        run, box = finish_on_full_volume("analytics_full_japanese", launcher, out,
                                         ANALYTICS_FULL_JAPANESE_SCRIPT, mirror, xvfb, home,
                                         ANALYTICS_ALERT_JAPANESE)
        # The window shows the first four lines of the box; the fifth (the
        # place in the source) only in a fatal alert.
        want = [ANALYTICS_ALERT_JAPANESE, FULL_DISK_JAPANESE, "インストール先： " + dest,
                "分析ファイル： " + dest + "Output/preferences/Skyrend Analytics.prf"]
        check(box[:4] == want, "analytics_full_japanese: the alert shows\n%s\nnot\n%s" %
              ("\n".join(box[:4]), "\n".join(want)))
        pages = [l for l in run.trace_lines if l.startswith("PAGE ")]
        check(pages and "のアップデートが完了しました" in pages[-1],
              "analytics_full_japanese: no finish page: %s" % run.pages())
        translated_e2e.check_translated(run, "日本語")
    finally:
        tear_down(work, run, xvfb, mirror)


# Finishing: Next on the disk space page raises the mark's alert, answered
# from outside once the folder is gone; the copy, whole and no longer
# marked, then needs nothing and the finish page says so.
FINISH_MARK_UNREAD_SCRIPT = """
page did not finish
shot 1_unfinished
click Finish Installing the Skyrend Demo
page I found the following copy
next
page You are about to download
shot 2_disk_space
next
page Finished Web Update
shot 4_finished
end
quit
"""


def run_update_mark_unread(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_mark_unread_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        demo_desc = os.path.join(work, "demo.json")
        with open(demo_desc, "w") as f:
            json.dump(TWO_DEMO, f)
        subprocess.run([sys.executable, os.path.join(installer_e2e.MIRROR, "release.py"),
                        demo_desc, os.path.join(work, "tree")], check=True,
                       stdout=subprocess.DEVNULL)
        mirror = Mirror(work, release=TWO_FULL)
        xvfb = Xvfb(work)
        run = Run("mark_unread_installed", installer, out, INSTALL_WHOLE_SCRIPT, mirror.url(),
                  home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "mark_unread_installed: the script did not end")
        dest = run.dest()
        check(open(os.path.join(dest, "README.txt")).read() == "read me, demo\n",
              "mark_unread_installed: not the demo")
        run.cleanup()

        run = Run("mark_unread_update", installer, out, UPDATE_WHOLE_SCRIPT, mirror.url(),
                  home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "mark_unread_update: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        updated = tree_of(dest)
        with open(os.path.join(mirror.work, "summary.json")) as f:
            full = {e["path"]: e["signature"] for e in json.load(f)["files"]}
        check(all(updated.get(p) == sig for p, sig in full.items()),
              "mark_unread_update: not the full release: %s" % sorted(
                  p for p, sig in full.items() if updated.get(p) != sig))
        run.cleanup()

        # The update's mark could not be removed: a folder stands there.
        mark = os.path.join(dest, MARK)
        os.mkdir(mark)
        before = len(mirror.requests())
        run = Run("mark_unread", installer, out, FINISH_MARK_UNREAD_SCRIPT, mirror.url(),
                  home=home)
        seen = {}

        def note_pid(run_, proc, line):
            seen["pid"] = proc.pid

        run.on_trace = note_pid
        answering = threading.Thread(
            target=answer_alert, args=(run, xvfb, seen, "2_disk_space", "3_alert",
                                       lambda: os.rmdir(mark)), daemon=True)
        answering.start()
        run.play(xvfb)
        answering.join(timeout=30)
        check(seen.get("answered"), "mark_unread: no alert was raised:\n%s" % run.log()[-3000:])
        check("DONE" in run.trace_lines, "mark_unread: the script did not end:\n%s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        disk = [l for l in run.trace_lines if l.startswith("PAGE ") and "You are about to" in l]
        check(disk and all("to update to skyrend_10." in l for l in disk),
              "mark_unread: disk space page %s" % disk)
        asked = [l for l in run.trace_lines if l.startswith("QUESTION ") or l.startswith("ASK ")]
        check(not asked, "mark_unread: questions asked: %s" % asked)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "(%s) is already up to date." % dest in finish[-1],
              "mark_unread: finish page %s" % finish)
        check(not os.path.exists(mark), "mark_unread: the mark remains")
        check(tree_of(dest) == updated, "mark_unread: the copy changed: %s" % sorted(
            p for p in set(updated) | set(tree_of(dest)) if updated.get(p) != tree_of(dest).get(p)))
        fetched = [r.get("path", "") for r in mirror.requests()[before:]]
        demo_files = [p for p in fetched
                      if "skyrend_10_demo/" in p and not p.endswith("/directory.txt.zip")]
        check(not demo_files, "mark_unread: demo files fetched: %s" % demo_files)
        check("settle its release: skyrend_10." in run.log(),
              "mark_unread: the release was not settled from the files:\n%s" % run.log()[-3000:])
    finally:
        tear_down(work, run, xvfb, mirror)


# Finishing a copy whose files fit the demo and the full release alike: the
# question of which release to finish it with is left by its way out (as
# the run's `how` says), and the finish page tells that no release was
# chosen.
LEAVE_QUESTION_SCRIPT = """
page did not finish
click Finish Installing the Skyrend Demo
page I found the following copy
shot 1_copy
next
page No release was chosen
shot 3_finish
end
quit
"""

QUESTION_TEXT = "Which release shall I finish it with?"


def send_close_request(display, window):
    """The window manager's close request (WM_DELETE_WINDOW) to `window`,
    through the X server."""
    import ctypes

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    check(dpy, "close request: no display %s" % display)
    e = XEvent()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = window
    e.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    e.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(e))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def leave_question(xvfb, how, seen):
    """A trace handler: once the program asks which release (an "ASK" line,
    written as the question's window loop starts, so that whatever is sent
    from now on reaches the question), keeps the screen as 2_question.png
    once it is steady and no longer the page before (1_copy.png), and
    leaves the question from outside by `how`: "escape" presses Escape,
    "close" sends the window's close request; "click" leaves it to the
    script's own real click on the way out. Bounded in time."""
    def handler(run, proc, line):
        if not line.startswith("ASK ") or QUESTION_TEXT not in line:
            return
        seen["asked"] = seen.get("asked", 0) + 1
        env = dict(os.environ, DISPLAY=xvfb.display)
        page = os.path.join(run.shots, "1_copy.png")
        raw = os.path.join(run.work, "q.xwd")
        shot = os.path.join(run.shots, "2_question.png")
        last = None
        deadline = time.time() + 30
        while time.time() < deadline and proc.poll() is None:
            shutil.copyfile(xvfb.screen(), raw)
            installer_e2e.xwd_png.convert(raw, shot + ".new")
            if last is not None and filecmp.cmp(last, shot + ".new", shallow=False) and \
                    not filecmp.cmp(page, shot + ".new", shallow=False):
                os.replace(shot + ".new", shot)
                seen["shown"] = True
                break
            last = shot + ".last"
            os.replace(shot + ".new", last)
            time.sleep(0.05)
        if last is not None and os.path.exists(last):
            os.remove(last)
        if how == "click":
            return
        windows = subprocess.run(["xdotool", "search", "--pid", str(proc.pid)], env=env,
                                 capture_output=True, text=True, timeout=30).stdout.split()
        check(windows, "leave_question: the installer's window was not found")
        if how == "escape":
            subprocess.run(["xdotool", "mousemove", "--window", windows[-1], "5", "5", "key",
                            "Escape"], env=env, timeout=30, check=True)
        else:
            send_close_request(xvfb.display, int(windows[-1]))
        seen["sent"] = how
    return handler


def run_release_question(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_release_question_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        demo_desc = os.path.join(work, "demo.json")
        with open(demo_desc, "w") as f:
            json.dump(TWO_DEMO, f)
        subprocess.run([sys.executable, os.path.join(installer_e2e.MIRROR, "release.py"),
                        demo_desc, os.path.join(work, "tree")], check=True,
                       stdout=subprocess.DEVNULL)
        mirror = Mirror(work, release=TWO_FULL)
        xvfb = Xvfb(work)
        run = Run("release_question_installed", installer, out, INSTALL_WHOLE_SCRIPT,
                  mirror.url(), home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "release_question_installed: the script did not end")
        dest = run.dest()
        run.cleanup()
        # Only files the demo and the full release hold alike are left, and
        # a mark that cannot say which release: the files fit both alike.
        for rel in ("README.txt", "Instructions/Manual.txt", "Resources/default data/stars.txt"):
            os.remove(os.path.join(dest, rel))
        mark = os.path.join(dest, MARK)
        with open(mark, "w") as f:
            f.write("?\n")
        copy = tree_of(dest)

        for how in ("escape", "close", "click"):
            name = "release_question_" + how
            before = len(mirror.requests())
            script = LEAVE_QUESTION_SCRIPT
            if how == "click":
                # The way out is the lowest of the three buttons.
                script = script.replace("shot 1_copy\n", "shot 1_copy\nxbutton 3\n")
            seen = {}
            run = Run(name, installer, out, script, mirror.url(),
                      on_trace=leave_question(xvfb, how, seen), home=home)
            run.play(xvfb)
            check("DONE" in run.trace_lines, "%s: the script did not end:\n%s\n%s" %
                  (name, "\n".join(run.trace_lines), run.log()[-3000:]))
            check(seen.get("asked") == 1 and seen.get("shown"),
                  "%s: the question was not shown once: %s" % (name, seen))
            if how == "click":
                asked = [i for i, l in enumerate(run.trace_lines) if l.startswith("ASK ")]
                check(run.trace_lines[asked[0] + 1].startswith("XCLICK "),
                      "%s: the way out was not clicked in the window" % name)
            finish = [l for l in run.trace_lines if "No release was chosen to finish" in l]
            check(finish and ("No release was chosen to finish %s with" % dest) in finish[-1],
                  "%s: finish page %s" % (name, finish))
            check(tree_of(dest) == copy, "%s: the copy changed: %s" % (name, sorted(
                p for p in set(copy) | set(tree_of(dest)) if copy.get(p) != tree_of(dest).get(p))))
            with open(mark) as f:
                check(f.read() == "?\n", "%s: the mark changed" % name)
            fetched = [r.get("path", "") for r in mirror.requests()[before:]]
            files = [p for p in fetched if not p.endswith("/directory.txt.zip")
                     and "server_list" not in p]
            check(not files, "%s: files fetched: %s" % (name, files))
            log = run.log()
            if how == "close":
                check("Close request: the question is left by its way out." in log,
                      "%s: the close request is not in the log:\n%s" % (name, log[-3000:]))
            check("settle its release" not in log, "%s: a release was settled" % name)
            run.cleanup()
    finally:
        tear_down(work, run, xvfb, mirror)


def run_x_lost(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_xlost_")
    home = os.path.join(work, "home")
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, RULES)
        xvfb = Xvfb(work)
        lost = xvfb

        def end_x_server(run_, proc):
            lost.proc.send_signal(signal.SIGKILL)

        on_trace, state = cut_short(end_x_server)
        run = Run("x_lost", installer, out, INSTALL_UNTIL_KILLED, mirror.url(), on_trace,
                  home=home)
        run.expect_status_any = True
        run.play(xvfb)
        check(state["done"], "x_lost: the install page never showed progress")
        dest = run.dest()
        log = run.log()
        check("was lost" in log, "x_lost: the lost X server is not in the log:\n%s" % log[-3000:])
        check(not os.path.exists(dest), "x_lost: the partly installed folder remains")
        run.cleanup()
        stop_process(lost.proc)

        # The next run, on a new X server: nothing is installed; a new install.
        xvfb = Xvfb(os.path.join(work, "second"))
        run = Run("x_lost_next", installer, out, INSTALL_AGAIN_SCRIPT, mirror.url(), home=home)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "x_lost_next: the script did not end:\n%s" %
              "\n".join(run.trace_lines))
        check(not any("already have" in l or "did not finish" in l
                      for l in run.trace_lines if l.startswith("PAGE ")),
              "x_lost_next: a copy was offered")
        check(not os.path.exists(os.path.join(dest, MARK)), "x_lost_next: the mark remains")
        check_exact_tree("x_lost_next", dest, mirror, 2)
        check_started("x_lost_next", dest)
    finally:
        tear_down(work, run, xvfb, mirror)


RUNS = {"killed": run_killed, "went_on": run_went_on, "cut_short": run_cut_short,
        "update_went_on": run_update_went_on,
        "mark_fifo": run_mark_fifo, "mark_stays": run_mark_stays,
        "analytics_full": run_analytics_full,
        "analytics_full_japanese": run_analytics_full_japanese,
        "update_mark_unread": run_update_mark_unread,
        "release_question": run_release_question,
        "x_lost": run_x_lost}

if __name__ == "__main__":
    sys.exit(installer_e2e.main(RUNS))
