#!/usr/bin/env python3
"""Whole-program test of the installer under Xvfb against the test mirror.

    installer_e2e.py --installer PATH --out DIR [--only NAME] [--shard I/N]

Each run starts its own Xvfb (with its screen kept in a file, -fbdir), its own
mirror on 127.0.0.1 (tools/mirror) and the installer with a private home, and
plays a user script (--ui_script) through the installer's own frames. A
screenshot of every page the script names is kept as DIR/<run>/<page>.png.

Runs:
  install   welcome, licence, servers, destination, install, finish, then
            "Fly Skyrend 10 Now": checks the installed tree, the copies
            registry line, the analytics file, the log and the launch.
  mirror_down  with a copy installed earlier, the welcome page's "second
            copy" choice; the lookup host refuses connections: the finish
            page with the error and the support button; nothing installed.
  corrupt_once an archive arrives damaged once: retried, installed whole.
  cancel    a termination request while installing: the installer ends in
            order and the partly installed folder is removed.
  progress  one large archive served slowly: the install page, read at every
            frame whose figures change, follows its bytes (bar, rates, time
            left) and shows "Finishing up..." only once everything is back.
  update    a copy of the first release is on disk with one file the user
            changed; the mirror serves the second release. The update
            wizard fetches only the changed and new files, asks about the
            user's file (replaced), deletes the file that is gone; a second
            update reports the copy up to date; the preferences window
            switches the download to Windows (the update then wants the
            Windows file) and stores the proxy without its password; the
            run wizard starts the single installed copy, and with two
            copies shows its page and starts the one picked; with a folder of
            the copy moved out and left as a link, the update stops at its
            scan and the finish page names the file and why.
--shard I/N takes the I-th of every N runs (from 0, in the order above), so
that ctest runs the shards side by side; every run lies in one shard.
Exit status 0 when every run passed.
"""

import argparse
import ctypes
import hashlib
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
MIRROR = os.path.join(SRC, "tools", "mirror")
sys.path.insert(0, HERE)
import xwd_png  # noqa: E402

RELEASE = {
    "release_folder": "skyrend_10_demo",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
                {"name": "m2", "path": "/two/", "label": "Mirror two"}],
    "files": [
        {"path": "Skyrend.app", "mode": "755",
         "content": "#!/bin/sh\necho \"started $*\" > \"$(dirname \"$0\")/started.txt\"\n"},
        {"path": "README.txt", "content": "read me\n", "packing": "raw"},
        {"path": "Airfoils/a.afl", "content": "airfoil\n"},
        {"path": "Instructions/manual.txt", "content": "manual\n"},
        {"path": "Resources/data/one.dat", "size": 300000, "packing": "folder"},
        {"path": "Resources/data/two.dat", "size": 300000, "packing": "folder"},
        {"path": "Resources/big/three.dat", "size": 300000},
        {"path": "Resources/plugins/engine.so", "size": 30000, "mode": "755", "os": 3},
        {"path": "Resources/plugins/engine.dll", "size": 30000, "os": 2},
        {"path": "Resources/plugins/Current", "link": "engine.so", "os": 3},
        {"path": "Global Scenery/Earth nav data/+40-080/+47-123.dsf", "size": 3000,
         "packing": "raw", "scenery": True, "kind": 48, "block": [5, 13, 5, 13]},
        {"path": "Output/preferences/notes.txt", "content": "notes\n"},
    ],
}

DEST_NAME = "Skyrend 10 Demo"

INSTALL_SCRIPT = """
page Welcome
shot 1_welcome
xnext
page End User License Agreement
shot 2_license
xclick |-I agree
frames 10
next
page I am downloading demo info
shot 3_servers
page Pick Install Destination
shot 4_destination
next
page Installing Skyrend 10 Demo
shot 5_install
page Finished Web Demo Install
shot 6_finish
end
click Fly Skyrend 10 Now
"""

MIRROR_DOWN_SCRIPT = """
page You already have the Skyrend 10 demo installed
shot 0_welcome_with_copy
click Install A Second Copy
page End User License Agreement
click |-I agree
frames 3
next
page There was a problem installing
shot 1_error_finish
quit
end
"""

CORRUPT_SCRIPT = """
page Welcome
next
page End User License Agreement
click |-I agree
frames 3
next
page Pick Install Destination
next
page Finished Web Demo Install
shot 1_finish
quit
end
"""

CANCEL_SCRIPT = """
page Welcome
next
page End User License Agreement
click |-I agree
frames 3
next
page Pick Install Destination
next
page Installing Skyrend 10 Demo
shot 1_installing
frames 100000000
"""


class Failure(Exception):
    pass


class Skipped(Exception):
    """A run this machine cannot give what it needs (a private mount
    namespace, say), as the test programs skip theirs: said, not failed."""


def check(cond, what):
    if not cond:
        raise Failure(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def child_setup():
    """Runs in every long-lived child (X server, mirror, installer) before it
    starts: a session of its own, so that a Ctrl-C at the terminal reaches
    only this script, which ends its children in order; and TERM when this
    script dies however it dies, so that none outlives it."""
    os.setsid()
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def end_on_signal(signum, frame):
    """TERM, HUP and INT end the runs through their finally blocks (the
    installer, the X server and the mirror stopped, the folders removed);
    further signals are ignored meanwhile."""
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)
    raise SystemExit(128 + signum)


def stop_process(proc, first=signal.SIGTERM, wait_s=30):
    """Ends a child that may still run: `first` (TERM: the program's own
    quit path), then KILL when it has not ended within wait_s."""
    if proc.poll() is not None:
        return
    proc.send_signal(first)
    try:
        proc.wait(wait_s)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def tear_down(work, run=None, xvfb=None, mirror=None):
    """Ends what a run started, whichever parts of it were started: the X
    server, the mirror, then the run's and the work folder (the installer
    has already ended in Run.play)."""
    try:
        if xvfb:
            xvfb.stop()
        if mirror:
            mirror.stop()
    finally:
        if run:
            run.cleanup()
        shutil.rmtree(work, ignore_errors=True)


class Xvfb:
    def __init__(self, work):
        self.fbdir = os.path.join(work, "fb")
        os.makedirs(self.fbdir)
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-fbdir", self.fbdir], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "xvfb.out"), "w"), preexec_fn=child_setup)
        os.close(w)
        try:
            data = b""
            deadline = time.time() + 30
            while not data.endswith(b"\n") and time.time() < deadline:
                chunk = os.read(r, 64)
                if not chunk:
                    break
                data += chunk
            check(data.strip().isdigit(), "Xvfb did not start")
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(r)
        self.display = ":" + data.strip().decode()

    def screen(self):
        return os.path.join(self.fbdir, "Xvfb_screen0")

    def stop(self):
        stop_process(self.proc, wait_s=10)


class Mirror:
    def __init__(self, work, rules=None, release=None):
        root = os.path.join(work, "tree")
        desc = os.path.join(work, "release.json")
        with open(desc, "w") as f:
            json.dump(release or RELEASE, f)
        subprocess.run([sys.executable, os.path.join(MIRROR, "release.py"), desc, root,
                        "--summary", os.path.join(work, "summary.json")], check=True,
                       stdout=subprocess.DEVNULL)
        ports = os.path.join(work, "ports.json")
        args = [sys.executable, os.path.join(MIRROR, "mirror.py"), "serve", "--root", root,
                "--port-file", ports, "--lifetime", "300",
                "--log", os.path.join(work, "requests.jsonl")]
        if rules is not None:
            rules_file = os.path.join(work, "rules.json")
            with open(rules_file, "w") as f:
                json.dump(rules, f)
            args += ["--rules", rules_file]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, "mirror.out"), "w"),
                                     preexec_fn=child_setup)
        try:
            deadline = time.time() + 30
            while time.time() < deadline:
                if os.path.exists(ports) and os.path.getsize(ports) > 0:
                    with open(ports) as f:
                        self.ports = json.load(f)
                    break
                check(self.proc.poll() is None, "the mirror ended at start")
                time.sleep(0.05)
            else:
                raise Failure("the mirror did not start")
        except BaseException:
            self.stop()
            raise
        self.work = work

    def url(self):
        return "http://127.0.0.1:%d" % self.ports["servers"]["m1"]

    def requests(self):
        out = []
        path = os.path.join(self.work, "requests.jsonl")
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if line.strip():
                        out.append(json.loads(line))
        return out

    def stop(self):
        stop_process(self.proc, wait_s=10)


class Run:
    """One installer run with its own home, display and script."""

    def __init__(self, name, installer, out, script, lookup_host, on_trace=None, home=None):
        self.name = name
        self.work = tempfile.mkdtemp(prefix="skr_e2e_%s_" % name)
        # A home of its own, or one shared with earlier runs (kept by the caller).
        self.home = home or os.path.join(self.work, "home")
        self.shots = os.path.join(out, name)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        for d in ("Desktop", ".config", "tmp"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        self.script = os.path.join(self.work, "script.txt")
        with open(self.script, "w") as f:
            f.write(script)
        self.trace = os.path.join(self.work, "trace.txt")
        self.installer = installer
        self.lookup_host = lookup_host
        self.on_trace = on_trace
        self.status = None
        self.output = ""
        self.expect_status_any = False
        self.trace_lines = []
        # Bytes any one file the installer writes may hold (RLIMIT_FSIZE):
        # a write past it fails with EFBIG, as on a volume that is full.
        # None: no limit.
        self.file_size_limit = None
        # Variables set for this run over the ones above (PATH, LANG, ...).
        self.extra_env = {}

    def dest(self):
        return os.path.join(self.home, "Desktop", DEST_NAME) + "/"

    def log(self):
        path = os.path.join(self.home, "Desktop", "Skyrend Installer Log.txt")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def play(self, xvfb, timeout_s=120):
        env = dict(os.environ)
        for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                  "all_proxy", "NO_PROXY", "no_proxy", "XDG_DESKTOP_DIR", "WAYLAND_DISPLAY",
                  "LOCPATH"):
            env.pop(v, None)
        # The locale is the run's own: LANG below, no category of the caller's.
        for v in [v for v in env if v.startswith("LC_")]:
            env.pop(v)
        # Under AddressSanitizer: the program's lifetime objects (the wizard,
        # textures, fonts) live until the process ends by design, so the leak
        # check at exit is left to the unit tests; memory errors still fail.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        env.update({"DISPLAY": xvfb.display, "HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "TMPDIR": os.path.join(self.home, "tmp"), "LIBGL_ALWAYS_SOFTWARE": "1",
                    "LANG": "en_US.UTF-8", "LANGUAGE": "en", "SDL_AUDIODRIVER": "dummy",
                    "MESA_SHADER_CACHE_DIR": os.path.join(self.work, "mesa_cache")})
        env.update(self.extra_env)
        args = [self.installer, "--pref:_lookup_host=" + self.lookup_host,
                "--ui_script=" + self.script, "--ui_trace=" + self.trace,
                "--ui_shots=" + self.shots]
        limit = self.file_size_limit

        def setup():
            child_setup()
            if limit is not None:
                # A write past the limit fails instead of killing the program.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        proc = subprocess.Popen(args, env=env, cwd=self.work,
                                stdout=open(os.path.join(self.work, "out.txt"), "w"),
                                stderr=subprocess.STDOUT, preexec_fn=setup)
        seen = 0
        clicks_sent = 0
        deadline = time.time() + timeout_s
        try:
            while time.time() < deadline:
                lines = open(self.trace).read().splitlines() if os.path.exists(self.trace) else []
                for line in lines[seen:]:
                    self.trace_lines.append(line)
                    if line.startswith("XCLICK "):
                        self.x_click(xvfb, proc, *line.split()[1:3])
                        # The script's next line waits for this count.
                        clicks_sent += 1
                        sent = os.path.join(self.shots, "xclicks.sent")
                        with open(sent + ".new", "w") as f:
                            f.write("%d\n" % clicks_sent)
                        os.replace(sent + ".new", sent)
                    if line.startswith("SHOT "):
                        name = line[5:]
                        raw = os.path.join(self.work, name + ".xwd")
                        shutil.copyfile(xvfb.screen(), raw)
                        xwd_png.convert(raw, os.path.join(self.shots, name + ".png"))
                    if self.on_trace:
                        self.on_trace(self, proc, line)
                seen = len(lines)
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
            else:
                proc.kill()
                proc.wait()
                raise Failure("%s: the installer did not end within %d s; trace:\n%s" %
                              (self.name, timeout_s, "\n".join(self.trace_lines)))
        finally:
            # Stopped early (a failed check, a signal): the Quit path first.
            stop_process(proc)
        # Trace lines written just before the end.
        lines = open(self.trace).read().splitlines() if os.path.exists(self.trace) else []
        self.trace_lines += lines[seen:]
        self.status = proc.returncode
        self.output = open(os.path.join(self.work, "out.txt"), errors="replace").read()
        fails = [l for l in self.trace_lines if l.startswith("FAIL")]
        check(not fails, "%s: script failed: %s\ntrace:\n%s\noutput:\n%s" %
              (self.name, fails, "\n".join(self.trace_lines),
               self.output[-3000:]))
        check(self.status == 0 or self.expect_status_any,
              "%s: exit status %s; output:\n%s" % (self.name, self.status, self.output[-3000:]))

    def x_click(self, xvfb, proc, x, y):
        """A real mouse click through the X server at window pixel (x, y)."""
        env = dict(os.environ, DISPLAY=xvfb.display)
        if not getattr(self, "window", None):
            found = subprocess.run(["xdotool", "search", "--sync", "--pid", str(proc.pid)],
                                   env=env, capture_output=True, text=True, timeout=30)
            ids = found.stdout.split()
            check(ids, "%s: the installer's window was not found" % self.name)
            self.window = ids[-1]
        subprocess.run(["xdotool", "mousemove", "--window", self.window, x, y, "click", "1"],
                       env=env, check=True, timeout=30)

    def pages(self):
        return [l[5:].split("\t")[0] for l in self.trace_lines if l.startswith("PAGE ")]

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def check_install(run, mirror):
    check(run.status == 0, "install: exit status %s" % run.status)
    check("DONE" in run.trace_lines, "install: the script did not end")
    pages = run.pages()
    for p in ("Welcome", "End User License Agreement", "Check Servers",
              "Pick Install Destination for skyrend_10_demo.", "Installing Skyrend 10 Demo",
              "Finished Web Demo Install"):
        check(p in pages, "install: page %r not seen in %s" % (p, pages))
    dest = run.dest()
    with open(os.path.join(mirror.work, "summary.json")) as f:
        summary = json.load(f)
    os_of = {f["path"]: f.get("os", 0) for f in RELEASE["files"]}
    for e in summary["files"]:
        path = e["path"]
        full = os.path.join(dest, path)
        wanted = os_of[path] in (0, 3) and not path.startswith("Global Scenery")
        if not wanted or e["signature"] == "GONE":
            check(not os.path.lexists(full), "install: %s should not be installed" % path)
            continue
        if os.path.islink(full):
            check(hashlib.md5(os.readlink(full).encode()).hexdigest() == e["signature"],
                  "install: link %s" % path)
        else:
            check(os.path.isfile(full) and md5(full) == e["signature"],
                  "install: %s missing or wrong" % path)
    check(os.stat(os.path.join(dest, "Skyrend.app")).st_mode & 0o777 == 0o755,
          "install: the launch file lost its mode")
    with open(os.path.join(run.home, ".config", "skyrend_install_10.txt")) as f:
        check(f.read() == dest + "\n", "install: registry line")
    with open(os.path.join(dest, "Output/preferences/Skyrend Analytics.prf"), "rb") as f:
        check(f.read() == b"I\n10 version\n_send_analytics 2\n", "install: analytics file")
    log = run.log()
    check("Clean exit from threads." in log, "install: the log does not end cleanly")
    check(("Launching: " + dest + "Skyrend.app") in log, "install: launch not logged")
    started = os.path.join(dest, "started.txt")
    deadline = time.time() + 10
    while not os.path.exists(started) and time.time() < deadline:
        time.sleep(0.05)
    check(os.path.exists(started), "install: the simulator was not started")
    served = [r for r in mirror.requests() if r.get("path", "").endswith(".zip")]
    check(any(r.get("server") == "m2" for r in served), "install: the second mirror was unused")
    check(not os.listdir(os.path.join(run.home, "tmp")), "install: files left in the temp folder")
    for name in ("1_welcome", "2_license", "4_destination", "6_finish"):
        check(os.path.getsize(os.path.join(run.shots, name + ".png")) > 1000,
              "install: screenshot %s" % name)


def run_install(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_mirror_")
    # Slow pieces, so the server and install pages stay long enough to be seen.
    rules = [{"path": "*directory.txt.zip", "action": "stall", "seconds": 1.5},
             {"path": "*.dat*", "action": "drip", "chunk": 20000, "interval": 0.1}]
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, rules)
        xvfb = Xvfb(work)
        run = Run("install", installer, out, INSTALL_SCRIPT, mirror.url())
        run.play(xvfb)
        check_install(run, mirror)
    finally:
        tear_down(work, run, xvfb, mirror)


def run_mirror_down(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_down_")
    xvfb = run = None
    try:
        xvfb = Xvfb(work)
        run = Run("mirror_down", installer, out, MIRROR_DOWN_SCRIPT,
                  "http://127.0.0.1:%d" % free_port())
        # A copy installed earlier: the welcome page offers its choices
        # instead of Next.
        earlier = os.path.join(run.home, "Earlier Copy") + "/"
        os.makedirs(earlier)
        registry = os.path.join(run.home, ".config", "skyrend_install_10.txt")
        with open(registry, "w") as f:
            f.write(earlier + "\n")
        run.play(xvfb)
        check(run.status == 0, "mirror_down: exit status %s" % run.status)
        check(not os.path.exists(run.dest()), "mirror_down: something was installed")
        with open(registry) as f:
            check(f.read() == earlier + "\n", "mirror_down: the registry changed")
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "check your internet connection" in finish[-1],
              "mirror_down: no network error text: %s" % finish)
        check("(The technical problem was:" in finish[-1], "mirror_down: no technical text")
    finally:
        tear_down(work, run, xvfb)


def run_corrupt_once(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_corrupt_")
    rules = [{"path": "*data.zip", "count": 1, "action": "rezip", "drop": ["one.dat"],
              "add": {"one.dat": "damaged"}}]
    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, rules)
        xvfb = Xvfb(work)
        run = Run("corrupt_once", installer, out, CORRUPT_SCRIPT, mirror.url())
        run.play(xvfb)
        check(run.status == 0, "corrupt_once: exit status %s" % run.status)
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished")]
        check(finish and "I have finished installing" in finish[-1],
              "corrupt_once: not installed: %s" % finish)
        fetched = [r for r in mirror.requests() if r.get("path", "").endswith("data.zip")]
        check(len(fetched) >= 2, "corrupt_once: the damaged archive was not fetched again")
        with open(os.path.join(mirror.work, "summary.json")) as f:
            sig = {e["path"]: e["signature"] for e in json.load(f)["files"]}
        check(md5(run.dest() + "Resources/data/one.dat") == sig["Resources/data/one.dat"],
              "corrupt_once: the damaged file was kept")
    finally:
        tear_down(work, run, xvfb, mirror)


def run_cancel(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_cancel_")
    rules = [{"path": "*.dat*", "action": "stall"}]
    state = {"sent": False}

    def on_trace(run, proc, line):
        if line.startswith("SHOT 1_installing") and not state["sent"]:
            state["sent"] = True
            check(os.path.isdir(run.dest()), "cancel: no install folder while installing")

    def terminate_after_shot(run_, proc, line):
        on_trace(run_, proc, line)
        if state["sent"] and os.path.exists(os.path.join(run_.shots, "1_installing.png")):
            if not state.get("killed"):
                state["killed"] = True
                proc.send_signal(signal.SIGTERM)

    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, rules)
        xvfb = Xvfb(work)
        run = Run("cancel", installer, out, CANCEL_SCRIPT, mirror.url(), terminate_after_shot)
        # The screenshot is written after the trace line is handled: poll once
        # more per trace line until the signal went out.
        run.play(xvfb)
        check(state.get("killed"), "cancel: the install page was never reached")
        check(run.status == 0, "cancel: exit status %s" % run.status)
        check(not os.path.exists(run.dest()), "cancel: the partly installed folder remains")
        check(os.path.exists(os.path.join(run.home, "Desktop", "Skyrend Installer Log.txt")),
              "cancel: the log beside the install folder was removed")
        check("Clean exit from threads." in run.log(), "cancel: no orderly end")
    finally:
        tear_down(work, run, xvfb, mirror)


PROGRESS_RELEASE = {
    "release_folder": "skyrend_10_demo",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
                {"name": "m2", "path": "/two/", "label": "Mirror two"}],
    "files": [
        {"path": "README.txt", "content": "read me\n", "packing": "raw"},
        {"path": "Resources/big/huge.dat", "size": 1500000, "packing": "raw"},
    ],
}

PROGRESS_SCRIPT = """
page Welcome
next
page End User License Agreement
click |-I agree
frames 3
next
page Pick Install Destination
next
page Installing Skyrend 10 Demo
watch Installing Skyrend 10 Demo
page Finished Web Demo Install
shot 3_finish
end
quit
"""


def parse_watch(line):
    """(progress, label, body) of a WATCH trace line."""
    figure, label, body = line[6:].split("\t", 2)
    return float(figure), label, body.replace("\\n", "\n")


def check_progress_samples(samples, total_kb):
    """The install page as read at every frame whose figures changed, while
    one large archive arrived slowly."""
    import re
    big = "Installing: Resources/big/huge.dat"
    check(samples, "progress: the install page was never read")
    bars = [p for p, _, _ in samples]
    check(all(b >= a for a, b in zip(bars, bars[1:])), "progress: the bar went back: %s" % bars)
    during = [(p, body) for p, label, body in samples if label == big and 0 < p < 1]
    check(len({p for p, _ in during}) >= 5,
          "progress: the bar did not follow the bytes: %s" % sorted({p for p, _ in during}))
    times = set()
    for p, label, body in samples:
        if label == "Finishing up...":
            # Only once every request is back: the bar full, no figures.
            check(p == 1.0 and body == "Finishing up...",
                  "progress: finishing early: %r %r" % (p, body))
            continue
        check(label.startswith("Installing: "), "progress: label %r" % label)
        first = body.split("\n")[0]
        mirror_lines = [l for l in body.split("\n") if l.startswith(("Downloading at", "Contacting",
                                                                      "Unable to download from"))]
        check(len(mirror_lines) == 2, "progress: one line per mirror: %r" % body)
        if first.startswith("About 0 seconds"):
            # Only once every byte is in (the last files still being
            # written): nothing is left to download.
            check(p >= 0.9999, "progress: 0 seconds while bytes remain: %r" % body)
            check(re.match(r"About 0 seconds left in the install, downloading at \d+ "
                           r"kilobytes?/second from 2 download servers\.$", first),
                  "progress: first paragraph %r" % first)
            continue
        if first.startswith("Estimating the time left in the install"):
            continue
        m = re.match(r"About (\d+) (second|seconds|minute|minutes) left in the install, "
                     r"downloading at (\d+) kilobytes?/second from 2 download servers\.$", first)
        check(m, "progress: first paragraph %r" % first)
        left, unit, rate = int(m.group(1)), m.group(2), int(m.group(3))
        check(rate > 0 and left > 0, "progress: figures %r" % first)
        per_mirror = [int(x) for x in re.findall(r"Downloading at (\d+) kilobytes?/second from "
                                                  r"Mirror (?:one|two)\.", body)]
        check(per_mirror and all(r > 0 for r in per_mirror),
              "progress: per-mirror rates %r" % body)
        check(sum(per_mirror) <= rate + len(per_mirror), "progress: rates do not add up %r" % body)
        if unit.startswith("second") and p < 1:
            # The time left is what is left at the rate shown.
            expect = (1 - p) * total_kb / rate
            check(abs(left - expect) <= 1 + 0.05 * expect,
                  "progress: %d s left at %d kB/s with %.1f kB to go" %
                  (left, rate, (1 - p) * total_kb))
        if label == big:
            times.add(left)
    check(len(times) >= 2, "progress: the time left did not move: %s" % sorted(times))
    check(samples[-1][1] == "Finishing up...", "progress: the last frame %r" % (samples[-1],))


def run_progress(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_progress_")
    # 24,000 bytes every 0.1 s: the large file takes about six seconds.
    rules = [{"path": "*huge.dat", "action": "drip", "chunk": 24000, "interval": 0.1}]
    shots = {}

    def keep_screens(run, proc, line):
        """The window while the time is being estimated and while a figure
        is shown, kept as screenshots (taken as the lines come)."""
        if not line.startswith("WATCH "):
            return
        p, label, body = parse_watch(line)
        name = ("1_estimating" if body.startswith("Estimating") else
                "2_downloading" if body.startswith("About") else None)
        if name and name not in shots and label.startswith("Installing"):
            raw = os.path.join(run.work, name + ".xwd")
            shutil.copyfile(xvfb.screen(), raw)
            xwd_png.convert(raw, os.path.join(run.shots, name + ".png"))
            shots[name] = True

    mirror = xvfb = run = None
    try:
        mirror = Mirror(work, rules, release=PROGRESS_RELEASE)
        with open(os.path.join(work, "summary.json")) as f:
            total_kb = sum(e["size"] for e in json.load(f)["files"]) / 1000.0
        xvfb = Xvfb(work)
        run = Run("progress", installer, out, PROGRESS_SCRIPT, mirror.url(), keep_screens)
        run.play(xvfb)
        check("DONE" in run.trace_lines, "progress: the script did not end:\n%s" %
              "\n".join(run.trace_lines[-20:]))
        samples = [parse_watch(l) for l in run.trace_lines if l.startswith("WATCH ")]
        check_progress_samples(samples, total_kb)
        with open(os.path.join(mirror.work, "summary.json")) as f:
            sig = {e["path"]: e["signature"] for e in json.load(f)["files"]}
        check(md5(run.dest() + "Resources/big/huge.dat") == sig["Resources/big/huge.dat"],
              "progress: the large file is not whole")
        for name in ("2_downloading", "3_finish"):
            check(os.path.getsize(os.path.join(run.shots, name + ".png")) > 1000,
                  "progress: screenshot %s" % name)
    finally:
        tear_down(work, run, xvfb, mirror)


STUB_APP = "#!/bin/sh\necho \"started $*\" > \"$(dirname \"$0\")/started.txt\"\n"

# The copy on disk (first release) and what the mirror serves (second).
UPDATE_FIRST = {
    "Skyrend.app": STUB_APP,
    "README.txt": "read me, first release\n",
    "Airfoils/a.afl": "airfoil\n",
    "Instructions/manual.txt": "manual\n",
    "Resources/keep.dat": "unchanged data\n",
    "Resources/old.dat": "data the second release drops\n",
    "Output/preferences/notes.txt": "notes, first release\n",
}
USER_NOTES = "notes the user wrote\n"

UPDATE_RELEASE = {
    "release_folder": "skyrend_10",
    "final_folder": "skyrend_10",
    "demo_folder": "skyrend_10_demo",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
                {"name": "m2", "path": "/two/", "label": "Mirror two"}],
    "files": [
        {"path": "Skyrend.app", "mode": "755", "content": STUB_APP},
        {"path": "README.txt", "content": "read me, second release\n",
         "history": [{"content": UPDATE_FIRST["README.txt"]}]},
        {"path": "Airfoils/a.afl", "content": UPDATE_FIRST["Airfoils/a.afl"]},
        {"path": "Instructions/manual.txt", "content": UPDATE_FIRST["Instructions/manual.txt"]},
        {"path": "Resources/keep.dat", "content": UPDATE_FIRST["Resources/keep.dat"]},
        {"path": "Resources/old.dat", "gone": True,
         "history": [{"content": UPDATE_FIRST["Resources/old.dat"]}]},
        {"path": "Resources/new/added.txt", "content": "new in the second release\n"},
        {"path": "Resources/plugins/engine.dll", "content": "windows only\n", "os": 2},
        {"path": "Output/preferences/notes.txt", "content": "notes, second release\n",
         "history": [{"content": UPDATE_FIRST["Output/preferences/notes.txt"]}]},
    ],
}

UPDATE_SCRIPT = """
page already have the Skyrend 10 demo
shot 1_welcome_copies
xanswer change
click Update the Skyrend Demo
page I found the following copy
shot 2_pick_copy
next
page Checking Installed Files
freeze 3_scan
page You are about to download
shot 3_disk_space
next
page Updating
shot 4_updating
page I have finished updating
shot 5_updated
end
quit
"""

UP_TO_DATE_SCRIPT = """
page already have the Skyrend 10 demo
click Update the Skyrend Demo
page I found the following copy
next
page is already up to date
shot 1_up_to_date
end
quit
"""

LINK_OUT_SCRIPT = """
page already have the Skyrend 10 demo
click Update the Skyrend Demo
page I found the following copy
next
page There was a problem updating Skyrend
shot 1_link_out
end
quit
"""

PREFS_SCRIPT = """
page already have the Skyrend 10 demo
prefs
page General Preferences
shot 1_prefs
choose 1 Operating System
frames 3
shot 2_prefs_windows
return
page already have the Skyrend 10 demo
click Update the Skyrend Demo
page I found the following copy
next
page You are about to download
shot 3_windows_update
back
page I found the following copy
prefs
page General Preferences
set -proxy host := http://user:secret@127.0.0.1:9
frames 3
shot 4_prefs_proxy
return
page I found the following copy
end
quit
"""

RUN_SIM_SCRIPT = """
page already have the Skyrend 10 demo
end
click Run the Skyrend Demo Now
"""

RUN_SIM_PICK_SCRIPT = """
page already have the Skyrend 10 demo
click Run the Skyrend Demo Now
page Please pick which copy of the Skyrend 10 demo
shot 1_pick_run
click |-@SECOND@
frames 3
end
next
"""


def write_first_release(dest, notes):
    for path, content in UPDATE_FIRST.items():
        full = os.path.join(dest, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(notes if path == "Output/preferences/notes.txt" else content)
    os.chmod(os.path.join(dest, "Skyrend.app"), 0o755)


def install_registered_copy(home, notes):
    """The first release as a copy on the home's desktop, written in the
    copies registry as the only one; its folder."""
    dest = os.path.join(home, "Desktop", "Skyrend 10") + "/"
    write_first_release(dest, notes)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "skyrend_install_10.txt"), "w") as f:
        f.write(dest + "\n")
    return dest


def question_shooter(xvfb, png_name):
    """A trace handler that keeps the question window as the screenshot
    <png_name> once the program asked, before the click that answers it."""
    def shoot_question(run, proc, line):
        if line.startswith("QUESTION "):
            deadline = time.time() + 1.0
            while time.time() < deadline and proc.poll() is None:
                time.sleep(0.05)
            raw = os.path.join(run.work, "question.xwd")
            shutil.copyfile(xvfb.screen(), raw)
            xwd_png.convert(raw, os.path.join(run.shots, png_name))
    return shoot_question


def archive_requests(mirror, summary, since):
    names = {e["archive"] for e in summary["files"] if e["archive"]}
    got = []
    for r in mirror.requests()[since:]:
        p = r.get("path", "")
        for n in names:
            if p.endswith("/" + n):
                got.append(n)
    return got


def run_update(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_update_")
    mirror = None
    xvfb = None
    home = os.path.join(work, "home")
    try:
        # One changed file arrives late, so the install page stays to be seen.
        mirror = Mirror(work, [{"path": "*README.txt*", "action": "stall", "seconds": 2}],
                        release=UPDATE_RELEASE)
        with open(os.path.join(work, "summary.json")) as f:
            summary = json.load(f)
        archive_of = {e["path"]: e["archive"] for e in summary["files"]}
        xvfb = Xvfb(work)
        dest = install_registered_copy(home, USER_NOTES)
        shoot_question = question_shooter(xvfb, "4_question.png")

        def play(name, script):
            run = Run(name, installer, out, script, mirror.url(), on_trace=shoot_question,
                      home=home)
            try:
                run.play(xvfb)
            finally:
                run.cleanup()
            return run

        # The update: only what changed, the user's file replaced (answered in
        # the question window), the old file gone.
        before = len(mirror.requests())
        run = play("update", UPDATE_SCRIPT)
        check("DONE" in run.trace_lines, "update: the script did not end: %s\n%s" %
              ("\n".join(run.trace_lines), run.log()[-3000:]))
        questions = [l for l in run.trace_lines if l.startswith("QUESTION ")]
        check(questions == ["QUESTION " + dest + "Output/preferences/notes.txt"],
              "update: questions asked: %s" % questions)
        # Answered by a click in the question window.
        asked = run.trace_lines.index(questions[0])
        check(run.trace_lines[asked + 1].startswith("XCLICK "),
              "update: the question was not answered in its window")
        fetched = sorted(archive_requests(mirror, summary, before))
        want = sorted([archive_of["README.txt"], archive_of["Resources/new/added.txt"],
                       archive_of["Output/preferences/notes.txt"]])
        check(fetched == want, "update: fetched %s, expected %s" % (fetched, want))
        check(all(r.get("path", "").find("skyrend_10_demo") < 0 for r in mirror.requests()),
              "update: the demo release was fetched")
        with open(dest + "README.txt") as f:
            check(f.read() == "read me, second release\n", "update: README not updated")
        with open(dest + "Resources/new/added.txt") as f:
            check(f.read() == "new in the second release\n", "update: new file missing")
        # The user chose to have the changed file replaced (kept, it would
        # count as to be changed in every later run).
        with open(dest + "Output/preferences/notes.txt") as f:
            check(f.read() == "notes, second release\n", "update: the user's file not replaced")
        check(not os.path.exists(dest + "Resources/old.dat"), "update: the dropped file remains")
        check(not os.path.exists(dest + "Resources/plugins/engine.dll"),
              "update: a Windows file was installed")
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished Web Update")]
        check(finish and ("I have finished updating " + dest) in finish[-1],
              "update: finish page %s" % finish)

        # Again: nothing to do, nothing fetched.
        before = len(mirror.requests())
        run = play("up_to_date", UP_TO_DATE_SCRIPT)
        check("DONE" in run.trace_lines, "up_to_date: the script did not end")
        check(archive_requests(mirror, summary, before) == [], "up_to_date: archives fetched")
        check(not [l for l in run.trace_lines if l.startswith("QUESTION ")],
              "up_to_date: a question was asked")
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished Web Update")]
        check(finish and ("This copy of Skyrend (%s) is already up to date." % dest) in finish[-1],
              "up_to_date: finish page %s" % finish)

        # A folder of the copy moved elsewhere on the same disk and left as a
        # link: the scan cannot check the file beneath it and the finish page
        # says which file and why, in its own words (not "Cross-device link");
        # nothing is fetched and the copy stays as it was.
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        os.rename(dest + "Airfoils", os.path.join(elsewhere, "Airfoils"))
        os.symlink(os.path.join(elsewhere, "Airfoils"), dest + "Airfoils")
        before = len(mirror.requests())
        run = play("link_out", LINK_OUT_SCRIPT)
        check("DONE" in run.trace_lines, "link_out: the script did not end")
        finish = [l for l in run.trace_lines if l.startswith("PAGE Finished Web Update")]
        reason = ("(The technical problem was: " + dest + "Airfoils/a.afl: The path lies beneath "
                  "a link that leads out of the installation folder, and such a link is never "
                  "followed. Move what the link leads to back into the installation folder and "
                  "try again.)")
        check(finish and "There was a problem updating Skyrend." in finish[-1] and
              reason in finish[-1], "link_out: finish page %s" % finish)
        check("Cross-device" not in finish[-1], "link_out: finish page %s" % finish)
        check(archive_requests(mirror, summary, before) == [], "link_out: archives fetched")
        with open(dest + "Airfoils/a.afl") as f:
            check(f.read() == UPDATE_FIRST["Airfoils/a.afl"], "link_out: the file changed")
        os.remove(dest + "Airfoils")
        os.rename(os.path.join(elsewhere, "Airfoils"), dest + "Airfoils")

        # Preferences: Windows files wanted, the proxy kept without its password.
        before = len(mirror.requests())
        run = play("prefs", PREFS_SCRIPT)
        check("DONE" in run.trace_lines, "prefs: the script did not end")
        disk = [l for l in run.trace_lines if l.startswith("PAGE Check Disk Space")]
        check(disk and "You are about to download" in disk[-1], "prefs: disk page %s" % disk)
        check(archive_requests(mirror, summary, before) == [], "prefs: archives fetched")
        prefs = os.path.join(home, ".config", "Skyrend Installer.prf")
        check(os.path.exists(prefs), "prefs: no preferences file")
        check(os.stat(prefs).st_mode & 0o777 == 0o600, "prefs: file mode %o" %
              (os.stat(prefs).st_mode & 0o777))
        with open(prefs) as f:
            text = f.read()
        check("_proxy_host http://127.0.0.1:9\n" in text, "prefs: proxy not kept: %r" % text)
        check("secret" not in text and "user:" not in text, "prefs: credentials written")

        # The run wizard starts the single copy at once.
        started = dest + "started.txt"
        if os.path.exists(started):
            os.remove(started)
        run = play("run_sim", RUN_SIM_SCRIPT)
        check(("Launching: " + dest + "Skyrend.app") in run.log(), "run_sim: launch not logged")
        deadline = time.time() + 10
        while not os.path.exists(started) and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(started), "run_sim: the simulator was not started")

        # With two copies the run wizard's page lets the user pick one.
        second = os.path.join(home, "Desktop", "Skyrend 10 second") + "/"
        write_first_release(second, UPDATE_FIRST["Output/preferences/notes.txt"])
        with open(os.path.join(home, ".config", "skyrend_install_10.txt"), "a") as f:
            f.write(second + "\n")
        run = play("run_sim_pick", RUN_SIM_PICK_SCRIPT.replace("@SECOND@", second))
        deadline = time.time() + 10
        while not os.path.exists(second + "started.txt") and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(second + "started.txt"), "run_sim_pick: the second copy not started")
        check(("Launching: " + second + "Skyrend.app") in run.log(),
              "run_sim_pick: launch not logged")
        for name in ("update/1_welcome_copies", "update/2_pick_copy", "update/3_scan", "update/3_disk_space",
                     "update/4_question", "update/4_updating", "update/5_updated", "up_to_date/1_up_to_date",
                     "link_out/1_link_out", "prefs/1_prefs",
                     "prefs/2_prefs_windows", "prefs/3_windows_update", "prefs/4_prefs_proxy",
                     "run_sim_pick/1_pick_run"):
            check(os.path.getsize(os.path.join(out, name + ".png")) > 1000,
                  "update: screenshot %s" % name)
    finally:
        tear_down(work, None, xvfb, mirror)


RUNS = {"install": run_install, "mirror_down": run_mirror_down,
        "corrupt_once": run_corrupt_once, "cancel": run_cancel, "progress": run_progress,
        "update": run_update}


def take_end_marker():
    """The test wrapper's marker (tests/support/run_test.sh), taken out of
    the environment so that no program the runs start inherits it; remove it
    with end_of_run once the runs got to their end."""
    return os.environ.pop("TEST_PREMATURE_EXIT_FILE", None)


def end_of_run(marker):
    """Tells the test wrapper that the script got to its end: a script that
    stops before (an exit in the middle, a lost run) is a failure then,
    whatever its status."""
    if marker:
        try:
            os.remove(marker)
        except FileNotFoundError:
            pass


def runs_of_shard(runs, spec):
    """The runs of shard "I/N": the I-th of every N, from 0, in their order.
    Every run lies in one shard of N; a shard beyond them holds none."""
    shard, shards = (int(x) for x in spec.split("/"))
    return {name: fn for i, (name, fn) in enumerate(runs.items()) if i % shards == shard}


def main(runs=None):
    """Runs the named whole-program runs (all of RUNS by default); 0 when
    every one passed."""
    marker = take_end_marker()
    runs = RUNS if runs is None else runs
    ap = argparse.ArgumentParser()
    ap.add_argument("--installer", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--only", action="append")
    ap.add_argument("--shard", default="0/1")
    args = ap.parse_args()
    runs = runs_of_shard(runs, args.shard)
    if not runs:
        print("FAIL: shard %s holds no run" % args.shard, flush=True)
        return 1
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, end_on_signal)
    os.makedirs(args.out, exist_ok=True)
    failed = 0
    for name, fn in runs.items():
        if args.only and name not in args.only:
            continue
        t0 = time.time()
        try:
            fn(os.path.abspath(args.installer), os.path.abspath(args.out))
            print("PASS %s (%.1f s)" % (name, time.time() - t0), flush=True)
        except Failure as e:
            failed += 1
            print("FAIL %s: %s" % (name, e), flush=True)
        except Skipped as e:
            print("SKIP %s: %s" % (name, e), flush=True)
    print("screenshots in %s" % os.path.abspath(args.out))
    end_of_run(marker)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
