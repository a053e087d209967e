#!/usr/bin/env python3
"""A test mirror: serves a release tree written by release.py over HTTP(S) on
127.0.0.1 only, logs every request and injects faults by rule.

    mirror.py serve --root TREE [--port-file F] [--rules F] [--log F]
                    [--lifetime S] [--tls-cert PEM --tls-key PEM]
    mirror.py make-ca DIR      writes ca.pem, cert.pem/key.pem (127.0.0.1 and
                               localhost) and wrong_host.pem/wrong_host.key,
                               with the openssl command-line tool

Listeners: one per server named in TREE/mirror.json, each on a port the kernel
picks, plus a control listener (plain HTTP). The ports are written to the port
file as JSON {"control": p, "servers": {"m1": p, ...}, "pid": n, "tls": b} and
printed as one line "MIRROR READY {...}". A server marked "refuse" is bound but
not listening, so connections to it are refused.

The mirror stops by itself after --lifetime seconds (default 900), when its
parent process dies, or on POST /shutdown.

Control endpoints (on the control port):
    GET  /ping                  "pong"
    GET  /ports                 the port JSON
    GET  /rules                 the rules with their counters
    POST /rules                 replace the rules (JSON list), counters reset
    POST /rules/add             append one rule (JSON object) or a list
    GET  /log[?format=tsv]      the request log (JSON list, each entry "done"
                                once the mirror is through with it; or tab-separated
                                seq, conn, server, method, path, action,
                                status, sent, user agent, via_proxy,
                                content type; "-" for a missing header)
    POST /log/clear
    POST /refuse?server=m1&on=1 stop (on=1) or resume (on=0) accepting
    POST /shutdown

A rule (JSON object), tried in order, the first that applies wins:
    "server": name or "*"      "path": glob on the request path (raw or
    "method": "GET"            percent-decoded)   "skip": n first matches pass
    "count": n (0 = always)    "action": one of
      status      {"code": 503, "body": "..."}
      redirect    {"code": 302, "location": "@SELF@/other" or any URL}
      reset       read the request, then reset the connection (RST)
      close       read the request, then close without a reply
      stall       {"seconds": s or absent for until the client leaves}
                  before the status line, then reply normally
      stall_body  {"after": n bytes, "seconds": s, "then": "rest"|"close"}
      drip        {"chunk": n, "interval": s} the body in slow pieces
      truncate    {"bytes": n} announce the whole length, send n, close
      huge_length {"length": n} announce n bytes, send the real body, close
      overlong    {"length": n, "extra": k} announce n bytes (the body's own
                  length when absent), send the real body and then k bytes
                  of filler ("x"), and keep the connection open for the
                  next request
      garbage     {"content": "..."} these bytes in place of a reply (no
                  status line), then close
      corrupt     {"offset": n, "count": k} flip k bytes of the body
      replace     {"with": "path in tree"} or {"content": "..."}
      rezip       {"drop": [entries], "add": {"entry": "text"}} a changed
                  archive served in place of the real one
      chunked     the body with chunked transfer coding (no length)
      endless     the body repeated in chunks, without end, until the
                  client leaves
      conn_close  a normal reply that closes the connection
      folded      a reply whose first header line is folded onto the
                  status line (begins with a blank), then the body
    Before its action, a request a rule applies to may be held back:
    "gather": n       until n requests to its server are open at once, itself
                      included (the first time they are, every request of the
                      rule held so far goes on, and later ones are not held)
    "hold_until": nm  until a request of the rule named nm ("name": nm) has
                      gone on to its action
    "wait_seconds": s the most such a hold lasts (default 60); then the
                      request goes on to its action all the same
    A request that is held leaves when its client leaves.
A file the tree's ".generated" lists (release.py) is streamed as it is made,
after the rules that answer without the file's bytes (status, redirect,
reset, close, stall); the other actions leave it as it is.
A request sent to a listener in proxy form ("GET http://host/path") is served
by its path and logged with via_proxy 1.

A server marked "proxy" in mirror.json is a forwarding HTTP proxy instead: it
reads the first request of a connection, which must name an absolute
http://127.0.0.1:port/ address (anything else gets 403), logs it (server: the
proxy's name, path: the whole address, action "forward", via_proxy 1), then
relays the connection's bytes both ways unchanged until either side closes.
"""

import argparse
import base64
import fnmatch
import http.server
import io
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

import release


class MirrorState:
    def __init__(self, root, rules_file, log_file):
        self.lock = threading.Lock()
        self.root = os.path.realpath(root)
        self.rules = []
        self.rules_file = rules_file
        self.rules_mtime = None
        self.log = []
        self.log_file = open(log_file, "a") if log_file else None
        self.seq = 0
        self.conn_seq = 0
        self.listeners = {}
        self.stop = threading.Event()
        # Told (under self.lock) when a request opens or closes, or a rule's
        # request goes on to its action.
        self.changed = threading.Condition(self.lock)
        self.open_requests = {}  # server name -> requests being served now
        self.tls = None
        self.control_port = 0
        if rules_file:
            self._reload_rules(force=True)

    # Rules -------------------------------------------------------------
    @staticmethod
    def _fresh(rule):
        r = dict(rule)
        r["seen"] = 0
        r["fired"] = 0
        r["acted"] = 0  # requests that went on to the action (after any hold)
        return r

    def set_rules(self, rules):
        with self.lock:
            self.rules = [self._fresh(r) for r in rules]

    def add_rules(self, rules):
        with self.lock:
            self.rules.extend(self._fresh(r) for r in rules)

    def _reload_rules(self, force=False):
        # Caller holds the lock (or runs before any thread starts).
        try:
            mtime = os.stat(self.rules_file).st_mtime_ns
        except OSError:
            return
        if not force and mtime == self.rules_mtime:
            return
        try:
            with open(self.rules_file) as f:
                rules = json.load(f)
        except (OSError, ValueError) as e:
            sys.stderr.write("mirror: rules file unreadable: %s\n" % e)
            return
        self.rules_mtime = mtime
        self.rules = [self._fresh(r) for r in rules]

    def match(self, server, method, path):
        decoded = urllib.parse.unquote(path)
        with self.lock:
            if self.rules_file:
                self._reload_rules()
            for r in self.rules:
                if r.get("server", "*") not in ("*", server):
                    continue
                if "method" in r and r["method"] != method:
                    continue
                pat = r.get("path", "*")
                if not (fnmatch.fnmatchcase(path, pat) or fnmatch.fnmatchcase(decoded, pat)):
                    continue
                r["seen"] += 1
                if r["seen"] <= int(r.get("skip", 0)):
                    continue
                count = int(r.get("count", 0))
                if count and r["fired"] >= count:
                    continue
                r["fired"] += 1
                fired = dict(r)
                fired["_rule"] = r  # the rule itself, for the hold's bookkeeping
                return fired
        return None

    # Holds -------------------------------------------------------------
    def request_opened(self, server):
        with self.changed:
            self.open_requests[server] = self.open_requests.get(server, 0) + 1
            self.changed.notify_all()

    def request_closed(self, server):
        with self.changed:
            self.open_requests[server] -= 1
            self.changed.notify_all()

    def hold_back(self, fired, server, client_gone):
        """Holds a request as its rule's "gather" and "hold_until" ask (see
        the rules above). False when the client left."""
        rule = fired["_rule"]
        gather = int(rule.get("gather", 0))
        after = rule.get("hold_until")
        end = time.monotonic() + float(rule.get("wait_seconds", 60))
        with self.changed:
            while True:
                if gather and self.open_requests.get(server, 0) >= gather:
                    rule["gathered"] = True
                if ((not gather or rule.get("gathered"))
                        and (after is None or any(r.get("name") == after and r["acted"] > 0
                                                  for r in self.rules))):
                    break
                if client_gone():
                    return False
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(min(0.05, left))
            rule["acted"] += 1
            self.changed.notify_all()
        return True

    # Log ---------------------------------------------------------------
    def log_request(self, entry):
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.log.append(entry)
        return entry

    def finish_entry(self, entry):
        with self.lock:
            entry["done"] = True
        if self.log_file:
            with self.lock:
                self.log_file.write(json.dumps(entry) + "\n")
                self.log_file.flush()

    def next_conn(self):
        with self.lock:
            self.conn_seq += 1
            return self.conn_seq

    # Tokens ------------------------------------------------------------
    def server_url(self, name):
        lst = self.listeners.get(name)
        if not lst:
            return "http://127.0.0.1:0"
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", lst.port)

    def expand(self, text, self_name):
        out = text.replace("@SELF@", self.server_url(self_name))
        for name, lst in self.listeners.items():
            out = out.replace("@SERVER:%s@" % name, self.server_url(name))
            out = out.replace("@HOSTPORT:%s@" % name, "127.0.0.1:%d" % lst.port)
        return out

    def generated(self):
        """What the tree's ".generated" lists: archive path -> its generator."""
        try:
            with open(os.path.join(self.root, ".generated")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def templates(self):
        try:
            with open(os.path.join(self.root, ".templates")) as f:
                return {l.strip() for l in f if l.strip()}
        except OSError:
            return set()


class Listener:
    """One mirror: its own port, accept loop and refuse switch."""

    def __init__(self, state, name, prefix, refuse, proxy=False):
        self.state = state
        self.name = name
        self.proxy = proxy
        self.prefix = prefix if prefix.startswith("/") else "/" + prefix
        self.lock = threading.Lock()
        self.refusing = False
        self.sock = self._bind(0, listen=not refuse)
        self.refusing = refuse
        self.port = self.sock.getsockname()[1]

    @staticmethod
    def _bind(port, listen):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        if listen:
            s.listen(64)
        return s

    def set_refusing(self, on):
        with self.lock:
            if on == self.refusing:
                return
            # shutdown() takes a listening socket out of LISTEN at once, even
            # while the accept loop still holds it in select().
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            # Keep the port bound while refusing: a bound socket that does
            # not listen makes the kernel refuse connections to it.
            for _ in range(100):
                try:
                    self.sock = self._bind(self.port, listen=not on)
                    break
                except OSError:
                    time.sleep(0.02)
            else:
                raise OSError("port %d could not be bound again" % self.port)
            self.refusing = on

    def run(self):
        while not self.state.stop.is_set():
            with self.lock:
                s, refusing = self.sock, self.refusing
            if refusing:
                self.state.stop.wait(0.05)
                continue
            try:
                r, _, _ = select.select([s], [], [], 0.1)
                if not r:
                    continue
                conn, addr = s.accept()
            except (OSError, ValueError):
                continue
            threading.Thread(target=self.serve_conn, args=(conn, addr), daemon=True).start()

    def serve_conn(self, conn, addr):
        conn_id = self.state.next_conn()
        try:
            if self.state.tls:
                conn.settimeout(10)
                conn = self.state.tls.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            if self.proxy:
                forward(conn, self, conn_id)
            else:
                Handler(conn, addr, self, conn_id)
        except Exception:  # a client that went away, a failed handshake
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def forward(conn, listener, conn_id):
    """The forwarding proxy: the first request names where the connection
    goes; from then on its bytes pass unchanged both ways."""
    head = b""
    while b"\r\n\r\n" not in head:
        b = conn.recv(65536)
        if not b or len(head) > 65536:
            return
        head += b
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    url = urllib.parse.urlsplit(parts[1] if len(parts) == 3 else "")
    entry = listener.state.log_request({
        "time": time.time(), "server": listener.name, "conn": conn_id, "method": parts[0],
        "path": parts[1] if len(parts) == 3 else line, "raw": line, "via_proxy": True,
        "ua": None, "content_type": None, "post": "", "action": "forward", "status": 0,
        "sent": 0})
    try:
        if url.scheme != "http" or url.hostname != "127.0.0.1" or not url.port:
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            entry["status"] = 403
            return
        up = socket.create_connection(("127.0.0.1", url.port), timeout=10)
        up.settimeout(None)
        with up:
            up.sendall(head)
            ends = [conn, up]
            while not listener.state.stop.is_set():
                r, _, _ = select.select(ends, [], [], 0.2)
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        return
                    (up if s is conn else conn).sendall(data)
                    if s is up:
                        entry["sent"] += len(data)
    except OSError:
        pass
    finally:
        listener.state.finish_entry(entry)


class Aborted(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # idle keep-alive connections are closed after this
    server_version = "SkyrendTestMirror/1"

    def __init__(self, conn, addr, listener, conn_id):
        self.listener = listener
        self.state = listener.state
        self.conn_id = conn_id
        super().__init__(conn, addr, listener)

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve(send_body=True)

    def do_HEAD(self):
        self.serve(send_body=False)

    def do_POST(self):
        self.serve(send_body=True)

    # Helpers -----------------------------------------------------------
    def client_gone(self, wait_s):
        """Waits up to wait_s; true when the peer has closed or reset."""
        p = select.poll()
        p.register(self.connection.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        ev = p.poll(int(wait_s * 1000))
        return any(e & (select.POLLRDHUP | select.POLLHUP | select.POLLERR) for _, e in ev)

    def hold(self, seconds):
        """Stalls for seconds (None: until the client leaves or the mirror
        stops). Returns false when the client left or the mirror stops."""
        end = None if seconds is None else time.monotonic() + float(seconds)
        while True:
            if self.state.stop.is_set():
                return False
            left = 0.05 if end is None else min(0.05, end - time.monotonic())
            if left <= 0:
                return True
            if self.client_gone(left):
                return False

    def send_raw(self, data, entry):
        self.wfile.write(data)
        entry["sent"] += len(data)

    def head(self, code, length, entry, extra=None, chunked=False):
        self.send_response(code)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        entry["status"] = code

    def hard_close(self, reset):
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        raise Aborted()

    def resolve(self, path):
        """The file bytes for a request path, or None for 404."""
        prefix = self.listener.prefix
        if not path.startswith(prefix):
            return None
        rel = urllib.parse.unquote(path[len(prefix):]).lstrip("/")
        full = os.path.realpath(os.path.join(self.state.root, rel))
        if full != self.state.root and not full.startswith(self.state.root + os.sep):
            return None
        if not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            data = f.read()
        if rel in self.state.templates():
            data = self.state.expand(data.decode(), self.listener.name).encode()
        return data

    def serve_generated(self, path, send_body, entry):
        """Streams a generated file or archive (release.py) without holding
        it; false when the path names none."""
        prefix = self.listener.prefix
        if not path.startswith(prefix):
            return False
        rel = urllib.parse.unquote(path[len(prefix):]).lstrip("/")
        g = self.state.generated().get(rel)
        if g is None:
            return False
        if g["zip"]:
            length, pieces = release.generated_zip64(g["entry"], g["size"], g["mode"], g["mtime"],
                                                     g.get("zip64_extra", False))
        else:
            length, pieces = g["size"], release.generated_pieces(g["size"])
        self.head(200, length, entry, {"Content-Type": "application/octet-stream"})
        if send_body:
            try:
                for p in pieces:
                    self.send_raw(p, entry)
            except OSError:
                self.hard_close(reset=False)
        return True

    # The request -------------------------------------------------------
    def serve(self, send_body):
        raw = self.path
        via_proxy = raw.lower().startswith(("http://", "https://"))
        path = urllib.parse.urlsplit(raw).path if via_proxy else raw.split("?", 1)[0]
        body_in = b""
        if self.command == "POST":
            n = int(self.headers.get("Content-Length", "0") or 0)
            body_in = self.rfile.read(min(n, 1 << 20))
        entry = self.state.log_request({
            "time": time.time(), "server": self.listener.name, "conn": self.conn_id,
            "method": self.command, "path": path, "raw": raw, "via_proxy": via_proxy,
            "ua": self.headers.get("User-Agent"), "content_type": self.headers.get("Content-Type"),
            "post": body_in.decode("utf-8", "replace"), "action": "ok", "status": 0, "sent": 0})
        self.state.request_opened(self.listener.name)
        try:
            self._serve(path, send_body, entry)
        except Aborted:
            pass
        finally:
            self.state.request_closed(self.listener.name)
            self.state.finish_entry(entry)

    def _serve(self, path, send_body, entry):
        rule = self.state.match(self.listener.name, self.command, path)
        action = rule.get("action", "ok") if rule else "ok"
        entry["action"] = action
        if self.headers.get("Connection", "").lower() == "close":
            self.close_connection = True
        if rule and not self.state.hold_back(rule, self.listener.name,
                                             lambda: self.client_gone(0)):
            self.hard_close(reset=False)

        if action == "reset":
            self.hard_close(reset=True)
        if action == "close":
            self.hard_close(reset=False)
        if action == "status":
            text = rule.get("body", "<html><body>error %d</body></html>" % rule.get("code", 500)).encode()
            self.head(int(rule.get("code", 500)), len(text), entry, {"Content-Type": "text/html"})
            if send_body:
                self.send_raw(text, entry)
            return
        if action == "garbage":
            self.send_raw(rule.get("content", "garbage\r\n\r\n").encode(), entry)
            self.hard_close(reset=False)
        if action == "redirect":
            loc = self.state.expand(rule.get("location", "@SELF@/"), self.listener.name)
            self.head(int(rule.get("code", 302)), 0, entry, {"Location": loc})
            return
        if action == "stall" and rule.get("before", True):
            if not self.hold(rule.get("seconds")):
                self.hard_close(reset=False)

        if self.serve_generated(path, send_body, entry):
            return
        body = self.resolve(path)
        if body is None:
            text = b"<html><body>not found</body></html>"
            self.head(404, len(text), entry, {"Content-Type": "text/html"})
            if send_body:
                self.send_raw(text, entry)
            return

        if action == "corrupt":
            b = bytearray(body)
            if b:
                off = int(rule.get("offset", len(b) // 2)) % len(b)
                for i in range(off, min(len(b), off + int(rule.get("count", 1)))):
                    b[i] ^= 0xFF
            body = bytes(b)
        elif action == "replace":
            if "with" in rule:
                with open(os.path.join(self.state.root, rule["with"]), "rb") as f:
                    body = f.read()
            elif "content_b64" in rule:
                body = base64.b64decode(rule["content_b64"])
            else:
                body = rule.get("content", "").encode()
        elif action == "rezip":
            body = rezip(body, rule.get("drop", []), rule.get("add", {}))

        ctype = {"Content-Type": "application/octet-stream"}
        if action == "conn_close":
            self.close_connection = True
            ctype["Connection"] = "close"

        if action == "folded":
            # Written by hand: the header writer would never fold a line.
            self.send_raw(b"HTTP/1.1 200 OK\r\n Folded: onto the status line\r\n"
                          b"Content-Type: application/octet-stream\r\n"
                          b"Content-Length: %d\r\n\r\n" % len(body), entry)
            entry["status"] = 200
            if send_body:
                self.send_raw(body, entry)
            return
        if action == "chunked":
            self.head(200, None, entry, ctype, chunked=True)
            if send_body:
                for i in range(0, len(body), 4096):
                    piece = body[i:i + 4096]
                    self.send_raw(b"%x\r\n" % len(piece) + piece + b"\r\n", entry)
                self.send_raw(b"0\r\n\r\n", entry)
            return
        if action == "endless":
            self.head(200, None, entry, ctype, chunked=True)
            piece = body or b"x"
            while send_body and not self.state.stop.is_set():
                try:
                    self.send_raw(b"%x\r\n" % len(piece) + piece + b"\r\n", entry)
                except OSError:
                    break
            self.hard_close(reset=False)
        if action == "huge_length":
            self.head(200, int(rule.get("length", 3 * 10 ** 9)), entry, ctype)
            if send_body:
                self.send_raw(body, entry)
            self.hard_close(reset=False)
        if action == "overlong":
            self.head(200, int(rule.get("length", len(body))), entry, ctype)
            if send_body:
                self.send_raw(body, entry)
                extra = int(rule.get("extra", 0))
                piece = b"x" * min(extra, 1 << 16)
                while extra > 0:
                    self.send_raw(piece[:extra], entry)
                    extra -= len(piece)
            return
        if action == "truncate":
            self.head(200, len(body), entry, ctype)
            if send_body:
                self.send_raw(body[:int(rule.get("bytes", len(body) // 2))], entry)
            self.hard_close(reset=False)

        self.head(200, len(body), entry, ctype)
        if not send_body:
            return
        if action == "stall_body":
            after = int(rule.get("after", len(body) // 2))
            self.send_raw(body[:after], entry)
            self.wfile.flush()
            if not self.hold(rule.get("seconds")) or rule.get("then", "rest") == "close":
                self.hard_close(reset=False)
            self.send_raw(body[after:], entry)
            return
        if action == "drip":
            chunk = max(1, int(rule.get("chunk", 1)))
            interval = float(rule.get("interval", 0.1))
            for i in range(0, len(body), chunk):
                self.send_raw(body[i:i + chunk], entry)
                if i + chunk < len(body) and not self.hold(interval):
                    self.hard_close(reset=False)
            return
        self.send_raw(body, entry)


def rezip(data, drop, add):
    out = io.BytesIO()
    try:
        src = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile:
        return data
    with src, zipfile.ZipFile(out, "w") as dst:
        for info in src.infolist():
            if info.filename in drop:
                continue
            dst.writestr(info, src.read(info.filename))
        for name, text in add.items():
            dst.writestr(name, text.encode() if isinstance(text, str) else bytes(text))
    return out.getvalue()


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def reply(self, code, text, ctype="application/json"):
        data = text.encode() if isinstance(text, str) else text
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def ports(self):
        st = self.state
        return {"control": st.control_port, "pid": os.getpid(), "tls": bool(st.tls),
                "servers": {n: l.port for n, l in st.listeners.items()}}

    def do_GET(self):
        st = self.state
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/ping":
            return self.reply(200, "pong", "text/plain")
        if u.path == "/ports":
            return self.reply(200, json.dumps(self.ports()))
        if u.path == "/rules":
            with st.lock:
                return self.reply(200, json.dumps(st.rules))
        if u.path == "/log":
            with st.lock:
                log = [dict(e) for e in st.log]
            if q.get("format") == ["tsv"]:
                lines = []
                for e in log:
                    ua = e["ua"] if e["ua"] is not None else "-"
                    lines.append("\t".join(str(x) for x in (
                        e["seq"], e["conn"], e["server"], e["method"], e["path"], e["action"],
                        e["status"], e["sent"], ua.replace("\t", " "), int(e["via_proxy"]),
                        e["content_type"] or "-")))
                return self.reply(200, "".join(l + "\n" for l in lines), "text/plain")
            return self.reply(200, json.dumps(log))
        return self.reply(404, "{}")

    def do_POST(self):
        st = self.state
        n = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(n) if n else b""
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        try:
            if u.path == "/rules":
                st.set_rules(json.loads(body or b"[]"))
            elif u.path == "/rules/add":
                r = json.loads(body)
                st.add_rules(r if isinstance(r, list) else [r])
            elif u.path == "/log/clear":
                with st.lock:
                    st.log = []
            elif u.path == "/refuse":
                name = q.get("server", [""])[0]
                if name not in st.listeners:
                    return self.reply(404, '{"error": "no such server"}')
                st.listeners[name].set_refusing(q.get("on", ["1"])[0] != "0")
            elif u.path == "/shutdown":
                self.reply(200, "{}")
                st.stop.set()
                return
            else:
                return self.reply(404, "{}")
        except ValueError as e:
            return self.reply(400, json.dumps({"error": str(e)}))
        return self.reply(200, "{}")


def serve(args):
    # The parent is taken before anything else, and before the port file and
    # the READY line exist: a parent that waits for either and then exits is
    # seen to go.
    parent = os.getppid() if args.parent_pid is None else args.parent_pid
    st = MirrorState(args.root, args.rules, args.log)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        st.tls = ctx
    conf_path = os.path.join(args.root, "mirror.json")
    conf = {"servers": [{"name": "m1", "path": "/"}]}
    if os.path.exists(conf_path):
        with open(conf_path) as f:
            conf = json.load(f)
    for s in conf["servers"]:
        st.listeners[s["name"]] = Listener(st, s["name"], s.get("path", "/"), s.get("refuse", False),
                                           s.get("proxy", False))

    ControlHandler.state = st
    ctl = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    ctl.daemon_threads = True
    st.control_port = ctl.server_address[1]
    threading.Thread(target=ctl.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    for lst in st.listeners.values():
        threading.Thread(target=lst.run, daemon=True).start()

    ports = {"control": st.control_port, "pid": os.getpid(), "tls": bool(st.tls),
             "servers": {n: l.port for n, l in st.listeners.items()}}
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(ports, f)
        os.replace(tmp, args.port_file)
    sys.stdout.write("MIRROR READY " + json.dumps(ports) + "\n")
    sys.stdout.flush()

    deadline = time.monotonic() + args.lifetime
    while not st.stop.is_set():
        st.stop.wait(0.2)
        if time.monotonic() > deadline:
            sys.stderr.write("mirror: lifetime over, stopping\n")
            break
        if os.getppid() != parent and args.parent_pid is None:
            break
        if args.parent_pid is not None:
            try:
                os.kill(parent, 0)
            except ProcessLookupError:
                break
    st.stop.set()
    ctl.shutdown()
    if st.log_file:
        st.log_file.flush()
    sys.stdout.flush()
    os._exit(0)


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(args):
    d = args.dir
    os.makedirs(d, exist_ok=True)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
         "-out", "ca.pem", "-days", "3", "-subj", "/CN=Skyrend Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], d)
    for name, san in (("cert", "IP:127.0.0.1,DNS:localhost"), ("wrong_host", "DNS:wrong.invalid")):
        key = "key.pem" if name == "cert" else name + ".key"
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % san)
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
             "-out", name + ".csr", "-subj", "/CN=" + san.split(",")[0].split(":")[1]], d)
        run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", name + ".pem", "-days", "3",
             "-extfile", name + ".ext"], d)
    return 0


def main(argv):
    ap = argparse.ArgumentParser(prog="mirror.py")
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--root", required=True)
    s.add_argument("--port-file")
    s.add_argument("--rules")
    s.add_argument("--log")
    s.add_argument("--lifetime", type=float, default=900.0)
    s.add_argument("--parent-pid", type=int)
    s.add_argument("--tls-cert")
    s.add_argument("--tls-key")
    c = sub.add_parser("make-ca")
    c.add_argument("dir")
    args = ap.parse_args(argv[1:])
    if args.cmd == "serve":
        return serve(args)
    return make_ca(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
