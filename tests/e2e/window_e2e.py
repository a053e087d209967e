#!/usr/bin/env python3
"""Whole-program run of the installer's window under Xvfb with real X input:
a sweep of the mouse, fast typing and the folder chooser.

    window_e2e.py --installer PATH --out DIR

One run against the test mirror (the fixtures of installer_e2e.py):
  - on the Welcome page the mouse sweeps 300 motions over the page and
    clicks Next in one burst: the licence page follows;
  - on the destination page 200 characters are typed into the install name
    at 20 ms a key: the field holds every one of them;
  - "Change Destination" opens the folder chooser, a stand-in on PATH that
    records its arguments, opens a window of its own over the installer's
    and takes the keyboard. It closes that window first: the installer
    redraws what it covered while the chooser is still open (its page
    inert: a click on Next meanwhile does nothing). Then it answers a
    folder: the page shows it, and the installer has the keyboard again.
Exit status 0 when the run passed.
"""

import os
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from installer_e2e import (Mirror, Run, Xvfb, check, end_of_run,  # noqa: E402
                           take_end_marker, tear_down)

TYPED = "".join("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(200))

SCRIPT = """
page Welcome
xsweep 300
page End User License Agreement
shot 1_after_sweep
click |-I agree
frames 3
next
page Pick Install Destination
xclick -Install Name
xtype %(typed)s
field -Install Name := Skyrend 10 Demo%(typed)s
shot 2_typed
xclick Change Destination
page %(chosen)s
shot 3_chosen
end
quit
"""

# The stand-in chooser. It keeps to the protocol of the files in its folder:
# "args" (its arguments, one a line), "opened" once its window is up, then it
# waits for "close" to close its window ("closed"), then for "answer" to
# print the folder named there and end.
CHOOSER = r'''#!/usr/bin/env python3
import ctypes, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
def mark(name, text=""):
    with open(os.path.join(here, name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(here, name + ".tmp"), os.path.join(here, name))
def wait(name):
    while not os.path.exists(os.path.join(here, name)):
        time.sleep(0.02)
mark("args", "\n".join(sys.argv[1:]) + "\n")
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                  ctypes.c_ulong]
for name in ("XMapRaised", "XDestroyWindow"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
dpy = x.XOpenDisplay(None)
# A magenta window over the middle of the screen, with the keyboard.
win = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 300, 250, 400, 250, 0, 0, 0xFF00FF)
x.XMapRaised(dpy, win)
x.XSync(dpy, 0)
x.XSetInputFocus(dpy, win, 2, 0)  # RevertToParent: the focus goes to the root after
x.XSync(dpy, 0)
mark("opened")
wait("close")
x.XDestroyWindow(dpy, win)
x.XSync(dpy, 0)
mark("closed")
wait("answer")
print(open(os.path.join(here, "answer")).read())
'''


def pixel(xvfb, x, y):
    """The colour (0xRRGGBB) at screen point (x, y) of the Xvfb framebuffer
    (32 bits a pixel, as Xvfb keeps it)."""
    with open(xvfb.screen(), "rb") as f:
        header = f.read(100)
        header_size = int.from_bytes(header[0:4], "big")
        byte_order = int.from_bytes(header[28:32], "big")
        bytes_per_line = int.from_bytes(header[48:52], "big")
        ncolors = int.from_bytes(header[76:80], "big")
        f.seek(header_size + ncolors * 12 + y * bytes_per_line + 4 * x)
        return int.from_bytes(f.read(4), "little" if byte_order == 0 else "big") & 0xFFFFFF


def wait_for(what, cond, timeout_s=60):
    deadline = time.time() + timeout_s
    while not cond():
        check(time.time() < deadline, what)
        time.sleep(0.02)


class Window:
    """What the run does with real X input when the script asks for it."""

    def __init__(self, xvfb, stub_dir, chosen):
        self.xvfb = xvfb
        self.stub = stub_dir
        self.chosen = chosen
        self.env = dict(os.environ, DISPLAY=xvfb.display)
        self.next_button = None
        self.clicks = 0

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True,
                              capture_output=True, text=True, timeout=120).stdout

    def stub_file(self, name):
        return os.path.join(self.stub, name)

    def on_trace(self, run, proc, line):
        if line.startswith("XSWEEP "):
            n, x, y = (int(v) for v in line.split()[1:4])
            self.next_button = (x, y)
            window = self.xdotool("search", "--sync", "--pid", proc.pid).split()[-1]
            run.window = window
            args = []
            for i in range(n):
                args += ["mousemove", "--window", window, 200 + (i * 7) % 400,
                         150 + (i * 13) % 250]
            # The sweep and the click in one burst: they queue up together.
            self.xdotool(*args, "mousemove", "--window", window, x, y, "click", 1)
        elif line.startswith("XTYPE "):
            self.xdotool("key", "End")
            self.xdotool("type", "--delay", 20, line[6:])
        elif line.startswith("XCLICK "):
            self.clicks += 1
            if self.clicks == 2:  # the second real click: Change Destination
                self.answer_chooser(run)

    def answer_chooser(self, run):
        wait_for("the chooser did not open", lambda: os.path.exists(self.stub_file("opened")))
        args = open(self.stub_file("args")).read().split("\n")
        check("--directory" in args, "chooser arguments: %s" % args)
        sizes = [a for a in args if a.startswith("--width=") or a.startswith("--height=")]
        check(len(sizes) == 2, "the chooser was given no size: %s" % args)
        check(int(sizes[0].split("=")[1]) <= 1024 and int(sizes[1].split("=")[1]) <= 768,
              "the chooser's size does not fit the screen: %s" % sizes)
        # The middle of the chooser's window, over the installer's page.
        spot = (500, 375)
        wait_for("the chooser's window is not on the screen",
                 lambda: pixel(self.xvfb, *spot) == 0xFF00FF)
        open(self.stub_file("close"), "w").close()
        wait_for("the chooser did not close its window",
                 lambda: os.path.exists(self.stub_file("closed")))
        # Still open: the installer draws what the window covered.
        wait_for("the installer did not redraw while the chooser was open",
                 lambda: pixel(self.xvfb, *spot) != 0xFF00FF)
        # The page is inert meanwhile: a click on Next does nothing.
        self.xdotool("mousemove", "--window", run.window, *self.next_button, "click", 1)
        with open(self.stub_file("answer.tmp"), "w") as f:
            f.write(self.chosen)
        os.rename(self.stub_file("answer.tmp"), self.stub_file("answer"))
        # The installer takes the keyboard back.
        wait_for("the installer did not take the keyboard back",
                 lambda: self.xdotool("getwindowfocus").strip() == run.window, 30)


def run_window(installer, out):
    work = tempfile.mkdtemp(prefix="skr_e2e_window_")
    mirror = xvfb = run = None
    path = os.environ.get("PATH", "")
    try:
        stub_dir = os.path.join(work, "chooser")
        os.makedirs(stub_dir)
        stub = os.path.join(stub_dir, "zenity")
        with open(stub, "w") as f:
            f.write(CHOOSER)
        os.chmod(stub, stat.S_IRWXU)
        mirror = Mirror(work)
        xvfb = Xvfb(work)
        # The folder the user picks: any folder that exists.
        chosen = os.path.join(work, "picked folder")
        os.makedirs(chosen)
        window = Window(xvfb, stub_dir, chosen)
        run = Run("window", installer, out, SCRIPT % {"typed": TYPED, "chosen": chosen},
                  mirror.url(), on_trace=window.on_trace)
        os.environ["PATH"] = stub_dir + os.pathsep + path
        run.play(xvfb)
        check("DONE" in run.trace_lines,
              "the script did not end; trace:\n%s" % "\n".join(run.trace_lines))
    finally:
        os.environ["PATH"] = path
        tear_down(work, run, xvfb, mirror)


def main():
    import argparse
    marker = take_end_marker()
    ap = argparse.ArgumentParser()
    ap.add_argument("--installer", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    t0 = time.time()
    try:
        run_window(os.path.abspath(args.installer), os.path.abspath(args.out))
    except Exception as e:  # noqa: BLE001
        print("FAIL window: %s" % e, flush=True)
        end_of_run(marker)
        return 1
    print("PASS window (%.1f s)" % (time.time() - t0), flush=True)
    end_of_run(marker)
    return 0


if __name__ == "__main__":
    sys.exit(main())
