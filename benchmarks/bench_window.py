#!/usr/bin/env python3
"""The installer's window under Xvfb with real X input: how soon input takes
effect and what a still page costs.

    bench_window.py [--installer PATH] [--idle-seconds 20]
    bench_window.py --install [--release MB FILES] [--rounds N]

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

With --install, the install of a large release through the window beside
the install engine alone (bench_install --install-only), in rounds that
alternate which goes first. The release is bench_install's (generated once
into $TMPDIR/skr_bench_install_<MB>_<FILES> by benchmarks/make_big_release.py,
shared with bench_install), served by one nginx with three mirror listeners
on 127.0.0.1 (bench_install's settings) and a fourth that serves the server
list naming them. The installer, on an Xvfb of its own with a private home,
is walked by a script (--ui_script) to the install page; its install is
timed from the trace line of the install page's first frame (the frame
whose step starts the pipeline) to that of the finish page (the install's
final flush included), the engine's by bench_install itself. Before each
side the file system is flushed and the archives are read once, as
bench_install does.
"""

import argparse
import mmap
import os
import re
import shutil
import signal
import socket
import statistics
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


def process_cpu_seconds(pid, tid=None):
    """User and system time so far of a process's threads, or of one of them."""
    path = "/proc/%d/stat" % pid if tid is None else "/proc/%d/task/%d/stat" % (pid, tid)
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mib(pid):
    """The peak resident set of a running process (VmHWM), in MiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def load_average():
    """The load average over one, five and fifteen minutes."""
    return "%.2f %.2f %.2f" % os.getloadavg()


def drawing_cpu_seconds(pid):
    """Processor time so far of the threads that draw: the main thread (the
    loop, the page and its GL calls) and llvmpipe's rasterizer threads."""
    total = 0.0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            if int(tid) == pid or name.startswith("llvmpipe"):
                total += process_cpu_seconds(pid, int(tid))
        except OSError:
            pass  # a thread that ended meanwhile
    return total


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
        return process_cpu_seconds(self.proc.pid)

    def stop(self):
        e2e.stop_process(self.proc)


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
        c0 = process_cpu_seconds(proc.pid)
        time.sleep(seconds)
        c1 = process_cpu_seconds(proc.pid)
        proc.kill()
        proc.wait()
        return 100.0 * (c1 - c0) / seconds
    finally:
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Mirrors:
    """One nginx with three listeners on 127.0.0.1 serving the release tree
    (the settings bench_install gives its own) and a fourth serving the
    server list that names them."""

    def __init__(self, run, tree):
        self.ports = [e2e.free_port() for _ in range(3)]
        self.lookup_port = e2e.free_port()
        lookup = os.path.join(run, "lookup", "_lookup_10_")
        os.makedirs(lookup)
        with open(os.path.join(tree, "_lookup_10_", "server_list_10.txt")) as f:
            text = f.read()
        for i, port in enumerate(self.ports):
            text = text.replace("@SERVER:m%d@" % (i + 1), "http://127.0.0.1:%d" % port)
        with open(os.path.join(lookup, "server_list_10.txt"), "w") as f:
            f.write(text)
        os.makedirs(os.path.join(run, "tmp"))
        conf = os.path.join(run, "nginx.conf")
        with open(conf, "w") as f:
            if os.geteuid() == 0:
                f.write("user root;\n")
            f.write("worker_processes 4;\ndaemon off;\nmaster_process on;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log;\nevents { worker_connections 512; }\nhttp {\n"
                    "  access_log off;\n  sendfile on;\n  keepalive_requests 1000000;\n" %
                    (run, run))
            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
                f.write("  %s_temp_path %s/tmp;\n" % (kind, run))
            for port in self.ports:
                f.write("  server { listen 127.0.0.1:%d; root %s; }\n" % (port, tree))
            f.write("  server { listen 127.0.0.1:%d; root %s; }\n}\n" %
                    (self.lookup_port, os.path.join(run, "lookup")))
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-p", run, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=e2e.child_setup)
        deadline = time.time() + 10
        while not all(port_answers(p) for p in self.ports + [self.lookup_port]):
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                raise e2e.Failure("nginx did not start (see %s/error.log)" % run)
            time.sleep(0.02)

    def stop(self):
        e2e.stop_process(self.proc, signal.SIGQUIT)


# The walk to the install, the end-to-end cancel run's (the licence agreed,
# the default destination), up to the install page's first frame.
INSTALL_WALK = e2e.CANCEL_SCRIPT[:e2e.CANCEL_SCRIPT.index("shot ")] + "end\n"


def cache_release(tree, run):
    """What bench_install does before each side: the archives read once
    (served from the cache), the file system flushed."""
    subprocess.run("find '%s/rel' -type f -exec cat {} + > /dev/null" % tree, shell=True,
                   check=True)
    subprocess.run(["sync", "-f", run], check=True)


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def window_install(installer, run, tree, mirrors, files):
    """The install through the window: seconds from the install page's
    first frame to the finish page's, the processor seconds meanwhile of the
    installer, of its drawing threads among them, and of the X server, and
    the installer's peak resident set from its start to the finish page
    (MiB)."""
    work = tempfile.mkdtemp(prefix="window_", dir=run)
    xvfb = proc = None
    try:
        home = os.path.join(work, "home")
        for d in ("Desktop", ".config", "tmp"):
            os.makedirs(os.path.join(home, d))
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            f.write(INSTALL_WALK)
        trace = os.path.join(work, "trace.txt")
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k not in ("WAYLAND_DISPLAY",
                                                                  "XDG_DESKTOP_DIR")}
        cache_release(tree, run)
        xvfb = e2e.Xvfb(work)
        env.update({"DISPLAY": xvfb.display, "HOME": home,
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "TMPDIR": os.path.join(home, "tmp"), "LIBGL_ALWAYS_SOFTWARE": "1",
                    "LANG": "en_US.UTF-8", "LANGUAGE": "en", "SDL_AUDIODRIVER": "dummy",
                    "MESA_SHADER_CACHE_DIR": os.path.join(work, "mesa_cache")})
        proc = subprocess.Popen(
            [installer, "--log_path=" + os.path.join(work, "log.txt"),
             "--pref:_lookup_host=http://127.0.0.1:%d" % mirrors.lookup_port,
             "--ui_script=" + script, "--ui_trace=" + trace],
            env=env, cwd=work, stdout=open(os.path.join(work, "out.txt"), "w"),
            stderr=subprocess.STDOUT, preexec_fn=e2e.child_setup)
        start = end = None
        cpu = xcpu = drawing = peak = None
        finish = ""
        pending = ""
        offset = 0
        deadline = time.monotonic() + 600
        while end is None:
            e2e.check(time.monotonic() < deadline, "the window's install did not end in 600 s")
            e2e.check(proc.poll() is None, "the installer ended during the walk (%s)" % work)
            if os.path.exists(trace):
                with open(trace, errors="replace") as f:
                    f.seek(offset)
                    pending += f.read()
                    offset = f.tell()
            now = time.monotonic()
            while "\n" in pending:
                line, pending = pending.split("\n", 1)
                e2e.check(not line.startswith("FAIL"), "the walk failed: " + line)
                if line.startswith("PAGE Installing") and start is None:
                    start = now
                    cpu = process_cpu_seconds(proc.pid)
                    drawing = drawing_cpu_seconds(proc.pid)
                    xcpu = process_cpu_seconds(xvfb.proc.pid)
                elif line.startswith("PAGE Finished") and start is not None:
                    end = now
                    cpu = process_cpu_seconds(proc.pid) - cpu
                    drawing = drawing_cpu_seconds(proc.pid) - drawing
                    xcpu = process_cpu_seconds(xvfb.proc.pid) - xcpu
                    peak = peak_rss_mib(proc.pid)
                    finish = line
            # Finely while the install runs: the poll's own delay counts.
            time.sleep(0.005 if start is not None else 0.05)
        e2e.check("I have finished installing" in finish, "the install failed: " + finish)
        # Beside the release's files, the installer writes its analytics
        # preferences into the new copy.
        installed = count_files(os.path.join(home, "Desktop")) - 1
        e2e.check(installed == files, "the window installed %d of %d files" % (installed, files))
        return end - start, cpu, drawing, xcpu, peak
    finally:
        if proc:
            e2e.stop_process(proc)
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


def engine_install(bench_install, mb, files, mirrors, env):
    """bench_install's install alone against the same mirrors: seconds,
    processor seconds and the whole process's peak resident set (MiB)."""
    out = subprocess.run([bench_install, str(mb), str(files), "--install-only", "--mirrors",
                          ",".join(str(p) for p in mirrors.ports)], env=env,
                         capture_output=True, text=True, timeout=900)
    m = re.search(r"^install_files:\s+([0-9.]+) s .*processor time ([0-9.]+) s; (\d+) of (\d+)",
                  out.stdout, re.M)
    rss = re.search(r"^peak RSS:\s+[0-9.]+ MiB\s+\(whole process ([0-9.]+) MiB", out.stdout, re.M)
    e2e.check(out.returncode == 0 and m and rss and m.group(3) == m.group(4) == str(files),
              "bench_install --install-only failed:\n" + out.stdout[-2000:] + out.stderr[-2000:])
    return float(m.group(1)), float(m.group(2)), float(rss.group(1))


def install_rounds(args):
    for tool in ("Xvfb", "/usr/sbin/nginx"):
        e2e.check(shutil.which(tool), "%s is not installed (tools/setup.sh --bench)" % tool)
    mb, files = args.release
    tmp = os.environ.get("TMPDIR") or "/tmp"
    work = os.path.join(tmp, "skr_bench_install_%d_%d" % (mb, files))
    tree = os.path.join(work, "tree")
    if not os.path.exists(os.path.join(tree, "rel", "directory.txt")):
        print("Generating a release of %d MiB in %d files into %s ..." % (mb, files, tree),
              flush=True)
        os.makedirs(work, exist_ok=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_big_release.py"), tree,
                        str(mb), str(files)], check=True)
    run = os.path.join(work, "window")
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    env = dict(os.environ, TMPDIR=tmp)
    mirrors = Mirrors(run, tree)
    rows = []
    peaks = []
    try:
        print("Install of %d MiB in %d files from 3 nginx mirrors on 127.0.0.1: the engine alone "
              "(bench_install --install-only) and through the window, alternated" % (mb, files))
        print("round  load   engine alone (cpu; peak RSS)   window (installer cpu, drawing "
              "threads; Xvfb; peak RSS)   ratio")
        for r in range(args.rounds):
            load = os.getloadavg()[0]
            if r % 2 == 0:
                eng = engine_install(args.bench_install, mb, files, mirrors, env)
                win = window_install(args.installer, run, tree, mirrors, files)
            else:
                win = window_install(args.installer, run, tree, mirrors, files)
                eng = engine_install(args.bench_install, mb, files, mirrors, env)
            rows.append((eng[0], win[0]))
            peaks.append((eng[2], win[4]))
            print("%5d  %5.1f  %6.2f s (%5.2f s; %5.1f MiB)   %6.2f s (%5.2f s, %4.2f s; %4.2f s; "
                  "%5.1f MiB)   %5.2f%s" %
                  (r + 1, load, eng[0], eng[1], eng[2], win[0], win[1], win[2], win[3], win[4],
                   win[0] / eng[0], "   (window first)" if r % 2 else ""), flush=True)
    finally:
        mirrors.stop()
        shutil.rmtree(run, ignore_errors=True)
    ratios = [w / e for e, w in rows]
    best_e = min(e for e, _ in rows)
    best_w = min(w for _, w in rows)
    print("middle ratio %.2f (%.2f to %.2f); best of each: engine %.2f s, window %.2f s, "
          "ratio %.2f; load average now %.1f" %
          (statistics.median(ratios), min(ratios), max(ratios), best_e, best_w, best_w / best_e,
           os.getloadavg()[0]))
    print("peak resident set: engine alone (whole bench_install process) %.1f to %.1f MiB, "
          "installer through its window %.1f to %.1f MiB; load average now %s" %
          (min(e for e, _ in peaks), max(e for e, _ in peaks), min(w for _, w in peaks),
           max(w for _, w in peaks), load_average()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--installer",
                        default=os.path.join(SRC, "build", "release", "bundle", "installer"))
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    parser.add_argument("--install", action="store_true",
                        help="the install through the window beside the engine alone")
    parser.add_argument("--release", type=int, nargs=2, default=[1024, 3000],
                        metavar=("MB", "FILES"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bench-install",
                        default=os.path.join(SRC, "build", "release", "benchmarks",
                                             "bench_install"))
    args = parser.parse_args()
    args.installer = os.path.abspath(args.installer)
    args.bench_install = os.path.abspath(args.bench_install)
    if args.install:
        install_rounds(args)
        return
    for tool in ("Xvfb", "xdotool"):
        e2e.check(shutil.which(tool), "%s is not installed (tools/setup.sh installs it)" % tool)

    print("click on Next after a sweep of the mouse (goal: within 3 passes)")
    for n in (0, 150, 300):
        effect, call = click_after_motions(args.installer, n)
        print("  %3d motions: %.3f s   (the xdotool click call itself: %.3f s)  load %s" %
              (n, effect, call, load_average()))
    print("260 keys at 20 ms a key (goal: all shown within 0.5 s of the last key)")
    print("  last key to last change: %.3f s  load %s" % (typing(args.installer), load_average()))
    print("Welcome page sitting still for %.0f s (goal: at most 5 %% of one core)" %
          args.idle_seconds)
    print("  installer: %.1f %%   an idle X client: %.1f %%  load %s" %
          (idle_cpu(args.installer, args.idle_seconds), floor_cpu(args.idle_seconds),
           load_average()))


if __name__ == "__main__":
    try:
        main()
    except e2e.Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)
