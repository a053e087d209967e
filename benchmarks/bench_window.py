#!/usr/bin/env python3
"""The installer's window under Xvfb with real X input: how soon input takes
effect and what a still page costs.

    bench_window.py [--installer PATH] [--idle-seconds 20]

Each figure comes from its own run of the installer (software GL, llvmpipe)
on its own Xvfb, with a private home, the way the README starts it:

  click   the mouse sweeps N motions over the Welcome page (one xdotool
          call, as fast as the X server takes them), then clicks Next: the
          time from the start of the click (a second xdotool call, whose own
          run time is printed beside: the page may change before it returns)
          until the step list shows the next step, for N = 0, 150 and 300.
  typing  260 keys typed at 20 ms a key into the preferences window's proxy
          field (255 characters, the field's limit, 4 backspaces, then
          Return, which closes the window): the time from the last key until
          the Welcome page is back on the screen.
  idle    processor time of the installer (all its threads, from
          /proc/PID/stat) while the Welcome page sits still, in % of one
          core, beside the same measure of an Xvfb client that does nothing
          (xdotool sleep) as the floor.

The window is watched in the X server's own framebuffer (Xvfb -fbdir), so a
change counts when it is on the screen.
"""

import argparse
import mmap
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "e2e"))
import installer_e2e as e2e  # noqa: E402

WINDOW_W, WINDOW_H = 800, 600


class Screen:
    """The Xvfb framebuffer (an XWD file, 32 bits a pixel) and a region of
    the installer's window in it."""

    def __init__(self, xvfb):
        self.f = open(xvfb.screen(), "rb")
        self.m = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ)
        header_size = int.from_bytes(self.m[0:4], "big")
        ncolors = int.from_bytes(self.m[76:80], "big")
        self.width = int.from_bytes(self.m[16:20], "big")
        self.bytes_per_line = int.from_bytes(self.m[48:52], "big")
        self.pixels = header_size + ncolors * 12

    def digest(self, left, top, right, bottom):
        crc = 0
        for y in range(top, bottom):
            row = self.pixels + y * self.bytes_per_line
            crc = zlib.crc32(self.m[row + 4 * left:row + 4 * right], crc)
        return crc

    def close(self):
        self.m.close()
        self.f.close()


class Installer:
    def __init__(self, installer, xvfb, work):
        home = os.path.join(work, "home")
        for d in ("Desktop", ".config", "tmp"):
            os.makedirs(os.path.join(home, d), exist_ok=True)
        self.log = os.path.join(work, "log.txt")
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k not in ("WAYLAND_DISPLAY",
                                                                  "XDG_DESKTOP_DIR")}
        env.update({"DISPLAY": xvfb.display, "HOME": home,
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "TMPDIR": os.path.join(home, "tmp"), "LIBGL_ALWAYS_SOFTWARE": "1",
                    "LANG": "en_US.UTF-8", "LANGUAGE": "en", "SDL_AUDIODRIVER": "dummy",
                    "MESA_SHADER_CACHE_DIR": os.path.join(work, "mesa_cache")})
        self.env = env
        self.xenv = dict(os.environ, DISPLAY=xvfb.display)
        self.proc = subprocess.Popen([installer, "--log_path=" + self.log], env=env, cwd=work,
                                     stdout=open(os.path.join(work, "out.txt"), "w"),
                                     stderr=subprocess.STDOUT, preexec_fn=e2e.child_setup)
        deadline = time.time() + 120
        while time.time() < deadline:
            if os.path.exists(self.log) and "Start-up complete" in open(self.log,
                                                                        errors="replace").read():
                break
            e2e.check(self.proc.poll() is None, "the installer ended at start-up")
            time.sleep(0.05)
        else:
            raise e2e.Failure("the installer did not start")
        found = self.xdotool("search", "--sync", "--pid", str(self.proc.pid))
        self.window = found.split()[-1]
        geometry = self.xdotool("getwindowgeometry", "--shell", self.window)
        fields = dict(line.split("=") for line in geometry.split())
        self.x, self.y = int(fields["X"]), int(fields["Y"])

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.xenv, check=True,
                              capture_output=True, text=True, timeout=120).stdout

    def cpu_seconds(self):
        """User and system time of the installer's threads so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def settle(screen, region, quiet_s, timeout_s):
    """Samples the region every 10 ms until it has not changed for quiet_s;
    the time of its last change (None: it never settled)."""
    last = screen.digest(*region)
    changed_at = time.monotonic()
    deadline = changed_at + timeout_s
    while time.monotonic() < deadline:
        time.sleep(0.01)
        now = screen.digest(*region)
        t = time.monotonic()
        if now != last:
            last, changed_at = now, t
        elif t - changed_at >= quiet_s:
            return changed_at
    return None


def with_installer(installer, body):
    work = tempfile.mkdtemp(prefix="skr_bench_window_")
    xvfb = app = screen = None
    try:
        xvfb = e2e.Xvfb(work)
        app = Installer(installer, xvfb, work)
        screen = Screen(xvfb)
        return body(app, screen)
    finally:
        if screen:
            screen.close()
        if app:
            app.stop()
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


def click_after_motions(installer, motions):
    def body(app, screen):
        # The step list (left panel) changes only when the page does; the
        # sweep stays over the right panel.
        steps = (app.x + 20, app.y + 97, app.x + 200, app.y + 550)
        e2e.check(settle(screen, steps, 1.0, 30) is not None, "the Welcome page did not settle")
        before = screen.digest(*steps)
        args = []
        for i in range(motions):
            args += ["mousemove", str(app.x + 300 + (i * 7) % 400),
                     str(app.y + 150 + (i * 13) % 250)]
        # The Next button's centre: the bottom bar's right end.
        args += ["mousemove", str(app.x + 720), str(app.y + WINDOW_H - 23)]
        app.xdotool(*args)
        clicked = time.monotonic()
        app.xdotool("click", "1")
        click_call = time.monotonic() - clicked
        while time.monotonic() < clicked + 60:
            if screen.digest(*steps) != before:
                return time.monotonic() - clicked, click_call
            time.sleep(0.005)
        raise e2e.Failure("the click after %d motions had no effect within 60 s" % motions)
    return with_installer(installer, body)


def typing(installer, keys_total=260, field_max=255, delay_ms=20):
    def body(app, screen):
        window = (app.x, app.y, app.x + WINDOW_W, app.y + WINDOW_H)
        # Out of the way of every widget, inside the window (the X server
        # gives the keyboard to the window under the pointer).
        corner = (str(app.x + 5), str(app.y + 5))
        app.xdotool("mousemove", *corner)
        e2e.check(settle(screen, window, 1.5, 30) is not None, "the Welcome page did not settle")
        welcome = screen.digest(*window)
        # The Preferences picture button, right of Quit in the bottom bar;
        # its proxy field takes the keyboard when the window opens.
        app.xdotool("mousemove", str(app.x + 159), str(app.y + WINDOW_H - 23), "click", "1",
                    "mousemove", *corner)
        deadline = time.monotonic() + 30
        while screen.digest(*window) == welcome:
            e2e.check(time.monotonic() < deadline, "the preferences window did not open")
            time.sleep(0.01)
        # Every key changes the field, and the last one, Return, closes the
        # window: the Welcome page is back once every key was taken.
        text = "".join("abcdefghijklmnopqrstuvwxyz0123456789"[i % 36] for i in range(field_max))
        keys = ["BackSpace"] * (keys_total - field_max - 1) + ["Return"]
        app.xdotool("type", "--delay", str(delay_ms), text)
        app.xdotool("key", "--delay", str(delay_ms), *keys)
        last_key = time.monotonic()
        while screen.digest(*window) != welcome:
            e2e.check(time.monotonic() < last_key + 120, "the typed keys were not all taken")
            time.sleep(0.01)
        return time.monotonic() - last_key
    return with_installer(installer, body)


def idle_cpu(installer, seconds):
    def body(app, screen):
        window = (app.x, app.y, app.x + WINDOW_W, app.y + WINDOW_H)
        e2e.check(settle(screen, window, 2.0, 30) is not None, "the Welcome page did not settle")
        c0, t0 = app.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        return 100.0 * (app.cpu_seconds() - c0) / (time.monotonic() - t0)
    return with_installer(installer, body)


def floor_cpu(seconds):
    """An X client that only waits: what the measure itself reads."""
    work = tempfile.mkdtemp(prefix="skr_bench_window_")
    xvfb = None
    try:
        xvfb = e2e.Xvfb(work)
        proc = subprocess.Popen(["xdotool", "sleep", str(seconds + 5)],
                                env=dict(os.environ, DISPLAY=xvfb.display))
        time.sleep(1)
        with open("/proc/%d/stat" % proc.pid) as f:
            f0 = f.read().rsplit(")", 1)[1].split()
        time.sleep(seconds)
        with open("/proc/%d/stat" % proc.pid) as f:
            f1 = f.read().rsplit(")", 1)[1].split()
        proc.kill()
        proc.wait()
        ticks = sum(int(f1[i]) - int(f0[i]) for i in (11, 12))
        return 100.0 * ticks / os.sysconf("SC_CLK_TCK") / seconds
    finally:
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--installer",
                        default=os.path.join(SRC, "build", "release", "bundle", "installer"))
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool"):
        e2e.check(shutil.which(tool), "%s is not installed (tools/setup.sh installs it)" % tool)

    print("click on Next after a sweep of the mouse (goal: within 3 passes)")
    for n in (0, 150, 300):
        effect, call = click_after_motions(args.installer, n)
        print("  %3d motions: %.3f s   (the xdotool click call itself: %.3f s)" % (n, effect, call))
    print("260 keys at 20 ms a key (goal: all shown within 0.5 s of the last key)")
    print("  last key to last change: %.3f s" % typing(args.installer))
    print("Welcome page sitting still for %.0f s (goal: at most 5 %% of one core)" %
          args.idle_seconds)
    print("  installer: %.1f %%   an idle X client: %.1f %%" %
          (idle_cpu(args.installer, args.idle_seconds), floor_cpu(args.idle_seconds)))


if __name__ == "__main__":
    try:
        main()
    except e2e.Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)
