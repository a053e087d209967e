#!/usr/bin/env python3
"""Self-tests of the release generator and the test mirror, over real sockets
on 127.0.0.1. Run: python3 tools/mirror/test_mirror.py"""

import hashlib
import http.client
import io
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import release  # noqa: E402

DESC = {
    "release_folder": "rel_a",
    "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
                {"name": "m2", "path": "/m2/", "label": "Mirror two"},
                {"name": "m3", "label": "Down", "refuse": True}],
    "files": [
        {"path": "Resources/hello.txt", "content": "hello\n", "history": [{"content": "old\n"}]},
        {"path": "Resources/shaders/a.glsl", "content": "void main(){}\n", "packing": "folder"},
        {"path": "Resources/shaders/b.glsl", "content": "", "packing": "folder"},
        {"path": "Resources/my notes.txt", "content": "readme\n", "packing": "raw"},
        {"path": "bin/tool", "content": "#!/bin/sh\n", "mode": "755", "os": 3},
        {"path": "bin/Current", "link": "tool"},
        {"path": "big.bin", "size": 200000, "packing": "raw"},
        {"path": "Global Scenery/+40-120.dsf", "content": "dsf", "packing": "raw",
         "scenery": True, "kind": 48, "block": [6, 13, 6, 13]},
        {"path": "old/obsolete.txt", "gone": True, "history": [{"content": "x"}]},
    ],
    "archives": {"Resources/shaders.zip": {"add": {"readme.txt": "not requested"}}},
}


def parse_manifest(text):
    """(path, flags, signature) of every FILE line, with DIR prefixes."""
    out, prefix = [], ""
    lines = text.split("\n")
    assert lines[:3] == ["I", "1004 version", "INSTALLER"], lines[:3]
    for line in lines[3:]:
        if line.startswith("DIR "):
            prefix = line[4:]
        elif line.startswith("FILE "):
            parts = line.split(" ", 10)
            out.append((prefix + parts[10], int(parts[1]), parts[9]))
    return out


class Mirror:
    def __init__(self, root, *extra):
        self.dir = tempfile.mkdtemp()
        self.port_file = os.path.join(self.dir, "ports.json")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "mirror.py"), "serve", "--root", root,
             "--port-file", self.port_file, "--lifetime", "120"] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("MIRROR READY "), line
        self.ports = json.loads(line[len("MIRROR READY "):])

    def port(self, name="m1"):
        return self.ports["servers"][name]

    def ctl(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.ports["control"], timeout=10)
        c.request(method, path, body=json.dumps(body) if body is not None else None)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def rules(self, rules):
        self.ctl("POST", "/rules", rules)

    def log(self):
        return json.loads(self.ctl("GET", "/log")[1])

    def stop(self):
        try:
            self.ctl("POST", "/shutdown")
        except OSError:
            pass
        self.proc.wait(10)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def raw_get(port, path, timeout=10):
    """Status, headers, body and how the connection ended, from a raw socket."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    data, how = b"", "eof"
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except ConnectionResetError:
        how = "reset"
    except socket.timeout:
        how = "timeout"
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body, how


def process_alive(pid):
    """False once pid has exited, also while it waits as a zombie for a
    reaper that may be slow (or absent, as PID 1 of some containers)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X")


class GeneratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        cls.summary = release.build_release(DESC, cls.root)
        with zipfile.ZipFile(os.path.join(cls.root, "rel_a", "directory.txt.zip")) as z:
            cls.names = z.namelist()
            cls.manifest = z.read("directory.txt").decode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_manifest_signatures_match_archive_bytes(self):
        entries = parse_manifest(self.manifest)
        current = {}
        for path, flags, sig in entries:
            current[path] = (flags, sig)
        self.assertEqual(self.names, ["directory.txt"])
        checked = 0
        for path, (flags, sig) in current.items():
            if sig == "GONE":
                continue
            name = release.archive_name(path, flags & 0xC0)
            full = os.path.join(self.root, "rel_a", name)
            if flags & 0xC0 in (0x40, 0xC0):
                with zipfile.ZipFile(full) as z:
                    data = z.read(path.rsplit("/", 1)[-1])
            else:
                with open(full, "rb") as f:
                    data = f.read()
            self.assertEqual(hashlib.md5(data).hexdigest(), sig, path)
            checked += 1
        self.assertEqual(checked, 8)

    def test_histories_flags_and_names(self):
        entries = parse_manifest(self.manifest)
        hello = [e for e in entries if e[0] == "Resources/hello.txt"]
        self.assertEqual([e[2] for e in hello],
                         [hashlib.md5(b"old\n").hexdigest(), hashlib.md5(b"hello\n").hexdigest()])
        flags = {e[0]: e[1] for e in entries}
        self.assertEqual(flags["bin/tool"], 0x43)
        self.assertEqual(flags["Resources/shaders/a.glsl"], 0xC0)
        self.assertEqual(flags["Global Scenery/+40-120.dsf"], 0x38)
        self.assertEqual([e[2] for e in entries if e[0] == "old/obsolete.txt"][-1], "GONE")
        self.assertIn("FILE 56 0 6 13 6 13 ", self.manifest)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "rel_a", "Resources", "my notes.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "rel_a", "old")))

    def test_zip_entries_are_flat_with_unix_modes_and_links(self):
        with zipfile.ZipFile(os.path.join(self.root, "rel_a", "Resources", "shaders.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["a.glsl", "b.glsl", "readme.txt"])
        with zipfile.ZipFile(os.path.join(self.root, "rel_a", "bin", "tool.zip")) as z:
            info = z.getinfo("tool")
            self.assertEqual(info.create_system, 3)
            self.assertEqual(info.external_attr >> 16, 0o100755)
        with zipfile.ZipFile(os.path.join(self.root, "rel_a", "bin", "Current.zip")) as z:
            info = z.getinfo("Current")
            self.assertEqual(info.external_attr >> 16, 0o120777)
            self.assertEqual(z.read("Current"), b"tool")

    def test_generated_zip64_gives_sizes_in_usual_fields_or_only_in_the_extra_field(self):
        data = b"".join(release.generated_pieces(5000))
        for zip64_extra in (False, True):
            length, pieces = release.generated_zip64("big.bin", 5000, 0o644, 1393842030,
                                                     zip64_extra)
            blob = b"".join(pieces)
            self.assertEqual(len(blob), length)
            with zipfile.ZipFile(io.BytesIO(blob)) as z:
                self.assertEqual(z.read("big.bin"), data)
            cd = blob.index(b"PK\x01\x02")
            sizes = struct.unpack_from("<II", blob, cd + 20)
            extra_len = struct.unpack_from("<H", blob, cd + 30)[0]
            if zip64_extra:
                self.assertEqual(sizes, (0xFFFFFFFF, 0xFFFFFFFF))
                self.assertEqual(blob[cd + 46 + 7:cd + 46 + 7 + extra_len],
                                 struct.pack("<HHQQ", 1, 16, 5000, 5000))
            else:
                self.assertEqual((sizes, extra_len), ((5000, 5000), 0))

    def test_zip64_extra_forms_add_a_block_to_the_central_record(self):
        d = tempfile.mkdtemp()
        try:
            release.build_release({"release_folder": "r", "files": [
                {"path": "f/a.txt", "content": "first\n", "packing": "folder"},
                {"path": "f/b.txt", "content": "second\n" * 50, "packing": "folder",
                 "zip64_extra": "place"},
                {"path": "c.txt", "content": "third\n" * 50, "zip64_extra": "repeat"}]}, d)
            for archive, name, body in (("f.zip", "b.txt", b"second\n" * 50),
                                        ("c.txt.zip", "c.txt", b"third\n" * 50)):
                with open(os.path.join(d, "r", archive), "rb") as f:
                    blob = f.read()
                with zipfile.ZipFile(io.BytesIO(blob)) as z:
                    self.assertEqual(z.read(name), body)
                    info = z.getinfo(name)
                    if archive == "f.zip":
                        self.assertEqual(z.read("a.txt"), b"first\n")
                cd = blob.rindex(b"PK\x01\x02")  # the last record is the named entry's
                comp, unc = struct.unpack_from("<II", blob, cd + 20)
                n, m = struct.unpack_from("<HH", blob, cd + 28)
                field = struct.unpack_from("<I", blob, cd + 42)[0]
                extra = blob[cd + 46 + n:cd + 46 + n + m]
                self.assertEqual(blob[cd + 46:cd + 46 + n], name.encode())
                self.assertEqual((comp, unc), (info.compress_size, len(body)))
                self.assertTrue(blob[info.header_offset:].startswith(b"PK\x03\x04"))
                if archive == "f.zip":
                    self.assertGreater(info.header_offset, 0)
                    self.assertEqual(field, 0xFFFFFFFF)
                    self.assertEqual(extra, struct.pack("<HHQ", 1, 8, info.header_offset))
                else:
                    self.assertEqual(field, info.header_offset)
                    self.assertEqual(extra, struct.pack("<HHQQQ", 1, 24, len(body),
                                                        info.compress_size, info.header_offset))
        finally:
            shutil.rmtree(d)

    def test_sample_release_is_consistent(self):
        d = tempfile.mkdtemp()
        try:
            with open(os.path.join(HERE, "sample_release.json")) as f:
                desc = json.load(f)
            summary = release.build_release(desc, d)
            folder = desc["release_folder"]
            with zipfile.ZipFile(os.path.join(d, folder, "directory.txt.zip")) as z:
                entries = parse_manifest(z.read("directory.txt").decode())
            current = {p: (fl, sig) for p, fl, sig in entries}
            self.assertEqual(len(current), len(desc["files"]))
            for path, (flags, sig) in current.items():
                if sig == "GONE":
                    continue
                full = os.path.join(d, folder, release.archive_name(path, flags & 0xC0))
                if flags & 0xC0:
                    with zipfile.ZipFile(full) as z:
                        data = z.read(path.rsplit("/", 1)[-1])
                else:
                    with open(full, "rb") as f:
                        data = f.read()
                self.assertEqual(hashlib.md5(data).hexdigest(), sig, path)
            self.assertEqual(len(summary["files"]), len(desc["files"]))
        finally:
            shutil.rmtree(d)

    def test_version_1000_and_root_folder_packing(self):
        d = tempfile.mkdtemp()
        try:
            release.build_release({"root_version": 1000, "release_folder": "r",
                                   "files": [{"path": "a/b.txt", "content": "x", "os": 3},
                                             {"path": "Global Scenery/x/+40-120.dsf", "content": "d"}]}, d)
            with open(os.path.join(d, "r", "directory.txt")) as f:
                text = f.read()
            self.assertTrue(text.startswith("I\n1000 version\nINSTALLER\n"))
            self.assertIn("FILE 0 3 0 ", text)
            self.assertTrue(os.path.isfile(os.path.join(d, "r", "a", "b.txt.zip")))
            self.assertTrue(os.path.isfile(os.path.join(d, "r", "Global Scenery", "x", "+40-120.dsf")))
            with self.assertRaises(ValueError):
                release.build_release({"files": [{"path": "top.txt", "packing": "folder"}]}, d)
        finally:
            shutil.rmtree(d)


class MirrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        release.build_release(DESC, cls.root)
        cls.m = Mirror(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.m.stop()
        shutil.rmtree(cls.root)

    def setUp(self):
        self.m.rules([])
        self.m.ctl("POST", "/log/clear")

    def test_server_list_names_live_ports_and_mirror_paths(self):
        head, body, _ = raw_get(self.m.port(), "/_lookup_10_/server_list_10.txt")
        self.assertIn(" 200 ", head.split("\r\n")[0])
        text = body.decode()
        self.assertIn("SERVER http://127.0.0.1:%d\n/\nMirror one\n" % self.m.port("m1"), text)
        self.assertIn("SERVER http://127.0.0.1:%d\n/m2/\nMirror two\n" % self.m.port("m2"), text)
        head, body, _ = raw_get(self.m.port("m2"), "/m2/rel_a/Resources/my%20notes.txt")
        self.assertEqual(body, b"readme\n")
        head, _, _ = raw_get(self.m.port("m2"), "/rel_a/Resources/my%20notes.txt")
        self.assertIn(" 404 ", head)
        head, _, _ = raw_get(self.m.port(), "/../../etc/passwd")
        self.assertIn(" 404 ", head)

    def test_refused_mirror_and_toggle(self):
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.m.port("m3")), timeout=5)
        self.m.ctl("POST", "/refuse?server=m3&on=0")
        head, _, _ = raw_get(self.m.port("m3"), "/_lookup_10_/server_list_10.txt")
        self.assertIn(" 200 ", head)
        self.m.ctl("POST", "/refuse?server=m3&on=1")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.m.port("m3")), timeout=5)

    def test_fault_table(self):
        big = "/rel_a/big.bin"
        cases = [
            ({"action": "status", "code": 503}, lambda h, b, how: " 503 " in h),
            ({"action": "redirect", "location": "@SELF@/x"},
             lambda h, b, how: " 302 " in h and "Location: http://127.0.0.1:%d/x" % self.m.port() in h),
            ({"action": "reset"}, lambda h, b, how: how == "reset" and h == ""),
            ({"action": "close"}, lambda h, b, how: how == "eof" and h == ""),
            ({"action": "truncate", "bytes": 10},
             lambda h, b, how: "Content-Length: 200000" in h and len(b) == 10),
            ({"action": "huge_length", "length": 3000000000},
             lambda h, b, how: "Content-Length: 3000000000" in h and len(b) == 200000),
            ({"action": "overlong", "length": 1000, "extra": 70000},
             lambda h, b, how: "Content-Length: 1000" in h and b == self.big + b"x" * 70000),
            ({"action": "garbage", "content": "no reply\r\n\r\nat all"},
             lambda h, b, how: how == "eof" and h == "no reply" and b == b"at all"),
            ({"action": "corrupt", "offset": 5, "count": 2},
             lambda h, b, how: len(b) == 200000 and b[5:7] != self.big[5:7] and b[7:] == self.big[7:]),
            ({"action": "replace", "content": "<html>"}, lambda h, b, how: b == b"<html>"),
            ({"action": "chunked"},
             lambda h, b, how: "Transfer-Encoding: chunked" in h and b.endswith(b"0\r\n\r\n")),
            ({"action": "folded"},
             lambda h, b, how: h.startswith("HTTP/1.1 200 OK\r\n Folded:") and b == self.big),
            ({"action": "stall", "seconds": 0.3}, lambda h, b, how: b == self.big),
            ({"action": "stall_body", "after": 100, "seconds": 0.2}, lambda h, b, how: b == self.big),
            ({"action": "stall_body", "after": 100, "seconds": 0.2, "then": "close"},
             lambda h, b, how: b == self.big[:100]),
        ]
        with open(os.path.join(self.root, "rel_a", "big.bin"), "rb") as f:
            self.big = f.read()
        for rule, check in cases:
            with self.subTest(rule=rule):
                self.m.rules([dict(rule, path=big)])
                h, b, how = raw_get(self.m.port(), big)
                self.assertTrue(check(h, b, how), (h, len(b), how))

    def test_drip_sends_everything_slowly(self):
        self.m.rules([{"path": "*hello.txt.zip", "action": "drip", "chunk": 40, "interval": 0.05}])
        t0 = time.monotonic()
        _, body, _ = raw_get(self.m.port(), "/rel_a/Resources/hello.txt.zip")
        with open(os.path.join(self.root, "rel_a", "Resources", "hello.txt.zip"), "rb") as f:
            self.assertEqual(body, f.read())
        self.assertGreater(time.monotonic() - t0, 0.05 * (len(body) // 40 - 1))

    def test_rezip_drops_entries(self):
        self.m.rules([{"path": "*shaders.zip", "action": "rezip", "drop": ["a.glsl"]}])
        _, body, _ = raw_get(self.m.port(), "/rel_a/Resources/shaders.zip")
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            self.assertEqual(sorted(z.namelist()), ["b.glsl", "readme.txt"])

    def test_counts_skip_server_and_log(self):
        self.m.rules([{"server": "m1", "path": "*hello*", "skip": 1, "count": 2, "action": "status",
                       "code": 404}])
        codes = []
        for _ in range(5):
            h, _, _ = raw_get(self.m.port(), "/rel_a/Resources/hello.txt.zip")
            codes.append(h.split(" ")[1])
        h, _, _ = raw_get(self.m.port("m2"), "/m2/rel_a/Resources/hello.txt.zip")
        self.assertEqual(codes, ["200", "404", "404", "200", "200"])
        self.assertIn(" 200 ", h)
        log = self.m.log()
        self.assertEqual([e["status"] for e in log], [200, 404, 404, 200, 200, 200])
        self.assertEqual([e["server"] for e in log][-1], "m2")
        tsv = self.m.ctl("GET", "/log?format=tsv")[1].decode().splitlines()
        self.assertEqual(len(tsv), 6)
        self.assertEqual(tsv[1].split("\t")[4:7], ["/rel_a/Resources/hello.txt.zip", "status", "404"])

    def test_keep_alive_proxy_form_and_user_agent(self):
        c = http.client.HTTPConnection("127.0.0.1", self.m.port(), timeout=10)
        for _ in range(2):
            c.request("GET", "/rel_a/Resources/hello.txt.zip", headers={"User-Agent": "UA-test"})
            c.getresponse().read()
        c.request("GET", "http://mirror.invalid/rel_a/Resources/my%20notes.txt")
        self.assertEqual(c.getresponse().read(), b"readme\n")
        c.close()
        log = self.m.log()
        self.assertEqual(len({e["conn"] for e in log}), 1)
        self.assertEqual(log[0]["ua"], "UA-test")
        self.assertEqual([e["via_proxy"] for e in log], [False, False, True])

    def test_stall_ends_when_client_leaves(self):
        self.m.rules([{"path": "*hello*", "action": "stall"}])
        s = socket.create_connection(("127.0.0.1", self.m.port()), timeout=10)
        s.sendall(b"GET /rel_a/Resources/hello.txt.zip HTTP/1.1\r\nHost: x\r\n\r\n")
        s.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            s.recv(10)
        s.close()
        # The mirror still answers others while that handler gives up.
        h, _, _ = raw_get(self.m.port(), "/rel_a/Resources/my%20notes.txt")
        self.assertIn(" 200 ", h)

    def test_requests_are_held_until_gathered_and_until_a_named_rule_acts(self):
        hello = "/rel_a/Resources/hello.txt.zip"
        self.m.rules([
            {"name": "pair", "server": "m1", "path": "*hello*", "count": 2, "gather": 2,
             "action": "status", "code": 503},
            {"server": "m2", "path": "*hello*", "hold_until": "pair"},
        ])
        first = send_get(self.m.port(), hello)
        behind = send_get(self.m.port("m2"), "/m2" + hello)
        # Both arrived, and neither is answered: one request to m1 is not two.
        wait_for(lambda: len(self.m.log()) == 2)
        for s in (first, behind):
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1)
        # A second request to m1: two open at once, so both go on to their
        # action, and with them the one on m2 that waited for the rule.
        h, _, _ = raw_get(self.m.port(), hello)
        self.assertIn(" 503 ", h)
        self.assertIn(" 503 ", read_reply(first))
        self.assertIn(" 200 ", read_reply(behind))
        # Once gathered, and once the rule acted, nothing waits.
        h, _, _ = raw_get(self.m.port("m2"), "/m2" + hello)
        self.assertIn(" 200 ", h)
        # The two servers' first requests are logged in whichever order they
        # arrived; each server's own requests in order.
        log = self.m.log()
        self.assertEqual([e["action"] for e in log if e["server"] == "m1"], ["status", "status"])
        self.assertEqual([e["action"] for e in log if e["server"] == "m2"], ["ok", "ok"])
        # New rules start again: the named rule has not acted yet.
        self.m.rules([{"name": "pair", "server": "m1", "path": "*hello*", "gather": 2},
                      {"server": "m2", "path": "*hello*", "hold_until": "pair"}])
        behind = send_get(self.m.port("m2"), "/m2" + hello)
        wait_for(lambda: len(self.m.log()) == 5)
        behind.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            behind.recv(1)
        behind.close()

    def test_a_held_request_leaves_with_its_client(self):
        hello = "/rel_a/Resources/hello.txt.zip"
        self.m.rules([{"server": "m1", "path": "*hello*", "gather": 2, "action": "status",
                       "code": 503}])
        gone = send_get(self.m.port(), hello)
        wait_for(lambda: len(self.m.log()) == 1)
        gone.close()
        wait_for(lambda: self.m.log()[0].get("done"))
        # The request that left is no longer open: one more is not two.
        held = send_get(self.m.port(), hello)
        wait_for(lambda: len(self.m.log()) == 2)
        held.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            held.recv(1)
        h, _, _ = raw_get(self.m.port(), hello)
        self.assertIn(" 503 ", h)
        self.assertIn(" 503 ", read_reply(held))

    def test_a_hold_lasts_at_most_its_wait(self):
        self.m.rules([{"path": "*hello*", "gather": 5, "wait_seconds": 0.3, "action": "status",
                       "code": 503}])
        t0 = time.monotonic()
        h, _, _ = raw_get(self.m.port(), "/rel_a/Resources/hello.txt.zip")
        self.assertIn(" 503 ", h)
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)


def wait_for(condition, seconds=10):
    """Polls condition until it holds; fails the test after seconds."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("not within %s s" % seconds)
        time.sleep(0.02)


def send_get(port, path):
    """A connection that has sent one request for path; the reply is left
    to read (read_reply)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    return s


def read_reply(s):
    """The head of the reply on s, read to its end; s is closed."""
    s.settimeout(10)
    data = b""
    with s:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    return data.partition(b"\r\n\r\n")[0].decode("latin-1")


class LifetimeTest(unittest.TestCase):
    def test_rules_file_reloads_when_it_changes(self):
        root = tempfile.mkdtemp()
        try:
            release.build_release({"files": [{"path": "a/b", "content": "x"}]}, root)
            rules = os.path.join(root, "rules.json")
            with open(rules, "w") as f:
                json.dump([{"path": "*b.zip", "action": "status", "code": 500}], f)
            m = Mirror(root, "--rules", rules)
            try:
                h, _, _ = raw_get(m.port(), "/skyrend_10_demo/a/b.zip")
                self.assertIn(" 500 ", h)
                with open(rules + ".tmp", "w") as f:
                    json.dump([{"path": "*b.zip", "action": "status", "code": 410}], f)
                # A later modification time than the first file's, whatever
                # the file system's time resolution.
                os.utime(rules + ".tmp", ns=(os.stat(rules).st_mtime_ns + 10 ** 9,) * 2)
                os.replace(rules + ".tmp", rules)
                h, _, _ = raw_get(m.port(), "/skyrend_10_demo/a/b.zip")
                self.assertIn(" 410 ", h)
            finally:
                m.stop()
        finally:
            shutil.rmtree(root)

    def test_stops_after_lifetime(self):
        root = tempfile.mkdtemp()
        try:
            release.build_release({"files": [{"path": "a/b", "content": "x"}]}, root)
            p = subprocess.Popen([sys.executable, os.path.join(HERE, "mirror.py"), "serve",
                                  "--root", root, "--lifetime", "1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                out, err = p.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                self.fail("mirror outlived its lifetime")
            self.assertTrue(out.startswith("MIRROR READY "), out)
            self.assertEqual(p.returncode, 0)
            self.assertIn("lifetime over", err)
        finally:
            shutil.rmtree(root)

    def test_stops_when_parent_dies(self):
        root = tempfile.mkdtemp()
        try:
            release.build_release({"files": []}, root)
            pf = os.path.join(root, "ports.json")
            # A shell parent starts the mirror in the background, waits until
            # it is serving (its port file exists) and exits.
            sh = subprocess.run(
                ["sh", "-c", '"$0" "$1" serve --root "$2" --port-file "$3" --lifetime 100 '
                 '>/dev/null 2>&1 & pid=$!; i=0; '
                 'while [ ! -s "$3" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; echo $pid',
                 sys.executable, os.path.join(HERE, "mirror.py"), root, pf],
                capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
            pid = int(sh.stdout.strip())
            self.assertTrue(os.path.isfile(pf), "the mirror never became ready")
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if not process_alive(pid):
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, 9)
                self.fail("mirror outlived its parent")
        finally:
            shutil.rmtree(root)


@unittest.skipUnless(shutil.which("openssl"), "openssl command-line tool missing")
class ProxyTest(unittest.TestCase):
    def test_forwarding_proxy_relays_keep_alive_and_refuses_other_hosts(self):
        d = tempfile.mkdtemp()
        try:
            release.build_release({"files": [{"path": "a/b", "content": "x", "packing": "raw"}],
                                   "servers": [{"name": "m1"}, {"name": "px", "proxy": True}]}, d)
            m = Mirror(d)
            try:
                c = http.client.HTTPConnection("127.0.0.1", m.port("px"), timeout=10)
                url = "http://127.0.0.1:%d/skyrend_10_demo/a/b" % m.port("m1")
                for _ in range(2):
                    c.request("GET", url)
                    self.assertEqual(c.getresponse().read(), b"x")
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", m.port("px"), timeout=10)
                c.request("GET", "http://example.invalid/a/b")
                self.assertEqual(c.getresponse().status, 403)
                c.close()
                log = m.log()
                self.assertEqual([(e["server"], e["action"], e["via_proxy"]) for e in log],
                                 [("px", "forward", True), ("m1", "ok", True), ("m1", "ok", True),
                                  ("px", "forward", True)])
                self.assertEqual(log[1]["conn"], log[2]["conn"])
            finally:
                m.stop()
        finally:
            shutil.rmtree(d)


class TlsTest(unittest.TestCase):
    def test_tls_with_test_ca(self):
        d = tempfile.mkdtemp()
        try:
            subprocess.run([sys.executable, os.path.join(HERE, "mirror.py"), "make-ca", d], check=True)
            release.build_release({"files": [{"path": "a/b", "content": "x", "packing": "raw"}]}, d)
            m = Mirror(d, "--tls-cert", os.path.join(d, "cert.pem"), "--tls-key", os.path.join(d, "key.pem"))
            try:
                ctx = ssl.create_default_context(cafile=os.path.join(d, "ca.pem"))
                url = "https://127.0.0.1:%d/skyrend_10_demo/a/b" % m.port()
                self.assertEqual(urllib.request.urlopen(url, context=ctx, timeout=10).read(), b"x")
                with self.assertRaises(Exception):
                    urllib.request.urlopen(url, context=ssl.create_default_context(), timeout=10)
                sl = urllib.request.urlopen("https://127.0.0.1:%d/_lookup_10_/server_list_10.txt" % m.port(),
                                            context=ctx, timeout=10).read().decode()
                self.assertIn("SERVER https://127.0.0.1:%d\n" % m.port(), sl)
            finally:
                m.stop()
        finally:
            shutil.rmtree(d)


if __name__ == "__main__":
    # The test wrapper's marker (tests/support/run_test.sh) is removed only
    # once every test has run; the servers the tests start never see it.
    marker = os.environ.pop("TEST_PREMATURE_EXIT_FILE", None)
    result = unittest.main(exit=False).result
    if marker and os.path.exists(marker):
        os.remove(marker)
    sys.exit(0 if result.wasSuccessful() else 1)
