#!/usr/bin/env python3
"""Writes a release tree that tools/mirror/mirror.py serves.

A release is described in JSON (or a Python dict when imported):

{
  "root_version": 1004,               manifest header version: 1004 or 1000
  "release_folder": "skyrend_10_demo",
  "beta_folder" / "final_folder" / "demo_folder": folders named by the
                                       server list (default: release_folder)
  "beta_version" / "final_version" / "demo_version": integers (optional)
  "servers": [ {"name": "m1", "path": "/", "label": "Mirror one",
                "refuse": false, "scheme": true, "proxy": false}, ... ]
                                       one mirror listener each; "refuse"
                                       starts it bound but not listening;
                                       "proxy" makes it a forwarding proxy;
                                       "scheme": false writes the SERVER line
                                       without "http://" / "https://"
  "server_list_text": "..."           replaces the generated server list
                                       (tokens below still apply)
  "manifest_text": "..."              replaces the generated manifest
  "manifest_entry_name": "directory.txt"
  "files": [ {
      "path": "Resources/hello.txt",   installed path, "/"-separated
      "content": "text" | "content_b64": "..." | "size": n [, "seed": s]
      "generated": n                   n bytes of the generated pattern (below),
                                       never held whole nor written: the
                                       mirror streams them (raw, or as a
                                       ZIP64 archive of one stored entry)
      "stored": true                   its zip entry is stored, not deflated
      "zip64_extra": true              (generated, zipped) its central record gives
                                       the sizes only in the ZIP64 extra field,
                                       as Python's zipfile does beyond 2 GiB
      "zip64_extra": "place" | "repeat"
                                       (not generated, zipped) its central record
                                       gains a ZIP64 extra block: "place" gives
                                       the local header's offset only there (the
                                       record's field holds the marker), "repeat"
                                       repeats both sizes and the offset there
                                       while the record's fields hold them too
      "link": "target"                 a symbolic link; its bytes are the target
      "mode": "755" | 493               permission bits (default 644, links 777)
      "mtime": 1393842030 | "2014-03-03 10:20:30"   (local time, as zip stores)
      "packing": "raw" | "zip" | "7z" | "folder" | 0 | 64 | 128 | 192
      "os": 0..3, "scenery": false, "kind": 0, "spare": 0,
      "block": [lon0, lat0, lon1, lat1],
      "dl_size" / "install_size": override the kilobyte figures
      "gone": true                     the current version removes the file
      "history": [ past versions, oldest first: "GONE", or an object with
                   "content"/"content_b64"/"size"/"link" or a "signature",
                   and optionally os/packing/scenery/kind/spare/block/sizes ]
  } ],
  "archives": { "<archive name>": {"drop": ["entry"], "add": {"entry": "text"}} }
                                       edits of generated archives (wrong or
                                       incomplete archives served as good)
  "extra_files": [ {"path": "rel/to/root", "content": ...} ]
}

Generated files: byte j of every piece of GENERATED_PIECE bytes is
((j * 2654435761) >> 13) & 0xFF, except its first eight bytes, which hold the
piece's index (little-endian); the file is those pieces, the last one cut at
its size. Their archives are listed in the tree's ".generated" (JSON: archive
path below the root -> entry name, size, mode, mtime and whether zipped),
with no file in the tree; the manifest's MD5 is taken as the pieces are made.

Archive names follow the mirrors' naming: raw files under their path, a file
zipped alone as path + ".zip", a 7z file as path + ".7z", and files zipped with
their folder as the folder's path + ".zip"; all below release_folder. Zip entries
are flat (the file name alone), carry Unix modes, and links are stored as
entries of mode 0120777 whose data is the target. The manifest's MD5 of every
current file always matches the bytes in its archive.

The server list and any file listed in the tree's ".templates" are served with
tokens replaced at request time: "@HOSTPORT:m1@" (127.0.0.1:port),
"@SERVER:m1@" (scheme://127.0.0.1:port) and "@SELF@" (the serving mirror's
scheme://127.0.0.1:port).

Command line:  release.py DESCRIPTION.json ROOT [--summary OUT.json]
The summary lists every manifest entry with its signature and archive name.
"""

import base64
import hashlib
import json
import os
import random
import struct
import sys
import time
import zipfile
import zlib

PACKING_NAMES = {"raw": 0, "zip": 0x40, "7z": 0x80, "folder": 0xC0}
SCENERY_MARKS = ("Global Scenery/", "/-global overlays-/", "/-global terrain-/",
                 "/default scenery/DSF 820")


GENERATED_PIECE = 1000003
_generated_base = None


def generated_pieces(size):
    """The generated pattern of `size` bytes, one piece at a time."""
    global _generated_base
    if _generated_base is None:
        _generated_base = bytes(((j * 2654435761) >> 13) & 0xFF for j in range(GENERATED_PIECE))
    i, left = 0, size
    while left > 0:
        piece = struct.pack("<Q", i) + _generated_base[8:]
        yield piece[:left] if left < len(piece) else piece
        left -= len(piece)
        i += 1


def _dos_time(mtime):
    lt = time.localtime(mtime)
    return ((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2),
            ((max(lt.tm_year, 1980) - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday)


def generated_zip64(name, size, mode, mtime, zip64_extra=False):
    """A ZIP64 archive of one stored entry holding `size` generated bytes:
    (its length, an iterator over its bytes). The local header defers the
    CRC and sizes to a data descriptor, so the archive streams in one pass;
    the central directory that ends it carries them. `zip64_extra` puts them
    only in the central record's ZIP64 extra field whatever their size."""
    n = name.encode()
    tm, dt = _dos_time(mtime)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 8, 0, tm, dt, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(n), 20) + n + struct.pack("<HHQQ", 1, 16, 0, 0)
    # Sizes that fit 32 bits stand in the central directory itself (the
    # system's minizip 1.1 cannot read them from a ZIP64 extra field on a
    # 64-bit system); larger ones, or all with zip64_extra, go to that field.
    wide = size >= 0xFFFFFFFF or zip64_extra
    cd_len = 46 + len(n) + (20 if wide else 0)
    total = len(local) + size + 24 + cd_len + 56 + 20 + 22

    def pieces():
        yield local
        crc = 0
        for p in generated_pieces(size):
            crc = zlib.crc32(p, crc)
            yield p
        yield struct.pack("<IIQQ", 0x08074B50, crc, size, size)
        cd_at = len(local) + size + 24
        attr = ((0o100000 | (mode & 0o7777)) << 16)
        size32 = 0xFFFFFFFF if wide else size
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 45, 45, 8, 0, tm, dt, crc,
                         size32, size32, len(n), 20 if wide else 0, 0, 0, 0, attr, 0)
        cd += n + (struct.pack("<HHQQ", 1, 16, size, size) if wide else b"")
        eocd64_at = cd_at + len(cd)
        yield cd
        yield struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, (3 << 8) | 45, 45, 0, 0, 1, 1, len(cd),
                          cd_at)
        yield struct.pack("<IIQI", 0x07064B50, 0, eocd64_at, 1)
        yield struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), 0xFFFFFFFF, 0)

    return total, pieces()


def _bytes_of(spec, path):
    if "link" in spec:
        return spec["link"].encode()
    if "content" in spec:
        c = spec["content"]
        return c.encode() if isinstance(c, str) else bytes(c)
    if "content_b64" in spec:
        return base64.b64decode(spec["content_b64"])
    if "size" in spec:
        rng = random.Random(spec.get("seed", path))
        return bytes(rng.getrandbits(8) for _ in range(int(spec["size"])))
    return b""


def _mode_of(spec):
    m = spec.get("mode")
    if m is None:
        return 0o777 if "link" in spec else 0o644
    if isinstance(m, str):
        return int(m, 8)
    return int(m)


def _mtime_of(spec):
    t = spec.get("mtime")
    if t is None:
        return 1393842030  # a fixed date keeps archives byte-stable
    if isinstance(t, str):
        return int(time.mktime(time.strptime(t, "%Y-%m-%d %H:%M:%S")))
    return int(t)


def _packing_of(spec, default=0x40):
    p = spec.get("packing", default)
    if isinstance(p, str):
        return PACKING_NAMES[p]
    return int(p)


def folder_part(path):
    """The path up to its last "/" (without it); "" when it has none."""
    i = path.rstrip("/").rfind("/")
    return path[:i] if i >= 0 else ""


def archive_name(path, packing):
    if packing == 0x40:
        return path + ".zip"
    if packing == 0x80:
        return path + ".7z"
    if packing == 0xC0:
        f = folder_part(path)
        if not f:
            raise ValueError("a file zipped with its folder needs a folder: " + path)
        return f + ".zip"
    return path


def _zip_info(name, mode, mtime, is_link, stored=False):
    lt = time.localtime(mtime)
    info = zipfile.ZipInfo(name, date_time=(max(lt.tm_year, 1980), lt.tm_mon, lt.tm_mday,
                                            lt.tm_hour, lt.tm_min, lt.tm_sec))
    info.create_system = 3
    kind = 0o120000 if is_link else 0o100000
    info.external_attr = ((kind | (mode & 0o7777)) << 16)
    info.compress_type = zipfile.ZIP_STORED if is_link or stored else zipfile.ZIP_DEFLATED
    return info


def zip64_central(data, forms):
    """The zip archive `data` (no ZIP64 end records, no archive comment) with a
    ZIP64 extra block (id 0x0001) added to the central record of each entry
    that `forms` maps to a form: "place" gives the local header's offset only
    in the block (the record's own field holds the marker 0xFFFFFFFF),
    "repeat" puts the uncompressed size, the compressed size and the offset in
    the block while the record's fields keep holding them."""
    end = data.rindex(b"PK\x05\x06")
    count, _, cd_at = struct.unpack_from("<HII", data, end + 10)
    records, at = [], cd_at
    for _ in range(count):
        fixed = bytearray(data[at:at + 46])
        comp, unc = struct.unpack_from("<II", fixed, 20)
        n, m, k = struct.unpack_from("<HHH", fixed, 28)
        offset = struct.unpack_from("<I", fixed, 42)[0]
        name = data[at + 46:at + 46 + n]
        extra = data[at + 46 + n:at + 46 + n + m]
        comment = data[at + 46 + n + m:at + 46 + n + m + k]
        form = forms.get(name.decode())
        if form == "place":
            extra += struct.pack("<HHQ", 1, 8, offset)
            struct.pack_into("<I", fixed, 42, 0xFFFFFFFF)
        elif form == "repeat":
            extra += struct.pack("<HHQQQ", 1, 24, unc, comp, offset)
        elif form is not None:
            raise ValueError("unknown zip64_extra form: %r" % (form,))
        struct.pack_into("<H", fixed, 30, len(extra))
        records.append(bytes(fixed) + name + extra + comment)
        at += 46 + n + m + k
    cd = b"".join(records)
    end_record = bytearray(data[end:])
    struct.pack_into("<I", end_record, 12, len(cd))
    return data[:cd_at] + cd + bytes(end_record)


def write_zip(dest, entries):
    """entries: list of (name, bytes, mode, mtime, is_link[, stored[, zip64_extra]]),
    zip64_extra a form of zip64_central or None."""
    os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
    tmp = dest + ".tmp"
    forms = {}
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data, mode, mtime, is_link, *rest in entries:
            z.writestr(_zip_info(name, mode, mtime, is_link, bool(rest and rest[0])), data)
            if len(rest) > 1 and rest[1] is not None:
                forms[name] = rest[1]
    if forms:
        with open(tmp, "rb") as f:
            data = f.read()
        with open(tmp, "wb") as f:
            f.write(zip64_central(data, forms))
    os.replace(tmp, dest)


def _write_file(dest, data):
    os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
    tmp = dest + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, dest)


def _kb(n):
    return n / 1000.0


def _fmt(x):
    s = "%.3f" % x
    s = s.rstrip("0").rstrip(".")
    return s if s else "0"


def _is_scenery_path_1000(path):
    return any(m in path for m in SCENERY_MARKS)


class _Version:
    def __init__(self, path, spec, is_current):
        self.path = path
        self.spec = spec if isinstance(spec, dict) else {}
        self.gone = spec == "GONE" or (isinstance(spec, dict) and spec.get("gone", False))
        self.generated = None if self.gone else self.spec.get("generated")
        self.stored = bool(self.spec.get("stored", False))
        self.data = None if self.gone or self.generated is not None else _bytes_of(self.spec, path)
        self.is_link = "link" in self.spec
        self.mode = _mode_of(self.spec)
        self.mtime = _mtime_of(self.spec)
        self.packing = _packing_of(self.spec)
        self.os = int(self.spec.get("os", 0))
        self.scenery = 1 if self.spec.get("scenery", False) else 0
        self.kind = int(self.spec.get("kind", 0))
        self.spare = int(self.spec.get("spare", 0))
        self.block = list(self.spec.get("block", [0, 0, 0, 0]))
        self.is_current = is_current
        if self.gone:
            self.signature = "GONE"
        elif "signature" in self.spec and "content" not in self.spec and "content_b64" not in self.spec:
            self.signature = self.spec["signature"]
        elif self.generated is not None:
            h = hashlib.md5()
            for p in generated_pieces(int(self.generated)):
                h.update(p)
            self.signature = h.hexdigest()
        else:
            self.signature = hashlib.md5(self.data).hexdigest()
        self.install_size = self.spec.get("install_size")
        self.dl_size = self.spec.get("dl_size")
        self.archive = None

    def size(self):
        if self.gone:
            return 0
        return int(self.generated) if self.generated is not None else len(self.data)

    def flags(self):
        return ((self.os & 3) | (self.scenery << 3) | (self.kind & 0x30) | (self.packing & 0xC0)) & 0xFF


def build_release(desc, root):
    """Writes the release described by desc below root; returns a summary dict."""
    version = int(desc.get("root_version", 1004))
    folder = desc.get("release_folder", "skyrend_10_demo")
    rel_dir = os.path.join(root, folder)
    os.makedirs(rel_dir, exist_ok=True)

    entries = []  # list of (path, [versions])
    for f in desc.get("files", []):
        path = f["path"]
        hist = [_Version(path, h, False) for h in f.get("history", [])]
        cur = _Version(path, "GONE" if f.get("gone") else f, True)
        if version == 1000:
            # A 1000 manifest has no packing field: the reader infers it.
            for v in hist + [cur]:
                v.packing = 0 if _is_scenery_path_1000(path) else 0x40
        entries.append((path, hist + [cur]))

    # Archives of the current versions.
    archives = {}  # name -> list of entries, or ("raw", bytes)
    generated = {}  # name -> what the mirror streams for it
    for path, versions in entries:
        cur = versions[-1]
        if cur.gone:
            continue
        name = archive_name(path, cur.packing)
        cur.archive = name
        base = path.rsplit("/", 1)[-1]
        if cur.generated is not None:
            if cur.packing not in (0, 0x40):
                raise ValueError("a generated file is raw or zipped alone: " + path)
            generated[name] = {"entry": base, "size": int(cur.generated), "mode": cur.mode,
                               "mtime": cur.mtime, "zip": cur.packing == 0x40,
                               "zip64_extra": bool(cur.spec.get("zip64_extra", False))}
        elif cur.packing == 0x40 or cur.packing == 0xC0:
            form = cur.spec.get("zip64_extra")
            form = form if isinstance(form, str) else None
            archives.setdefault(name, []).append((base, cur.data, cur.mode, cur.mtime, cur.is_link,
                                                  cur.stored, form))
        elif cur.packing == 0x80:
            archives[name] = ("raw", b"7z\xbc\xaf\x27\x1c" + cur.data)
        else:
            archives[name] = ("raw", cur.data)

    edits = desc.get("archives", {})
    sizes = {}
    for name, content in archives.items():
        dest = os.path.join(rel_dir, name)
        if isinstance(content, tuple):
            _write_file(dest, content[1])
        else:
            ed = edits.get(name, {})
            drop = set(ed.get("drop", []))
            items = [e for e in content if e[0] not in drop]
            for ename, text in ed.get("add", {}).items():
                items.append((ename, text.encode() if isinstance(text, str) else bytes(text),
                              0o644, 1393842030, False))
            write_zip(dest, items)
        sizes[name] = os.path.getsize(dest)
    for name, g in generated.items():
        sizes[name] = (generated_zip64(g["entry"], g["size"], g["mode"], g["mtime"],
                                       g["zip64_extra"])[0]
                       if g["zip"] else g["size"])
    gfile = os.path.join(root, ".generated")
    listed = {}
    if os.path.exists(gfile):
        with open(gfile) as f:
            listed = json.load(f)
    listed.update({folder + "/" + n: g for n, g in generated.items()})
    _write_file(gfile, json.dumps(listed).encode())

    # Kilobyte figures: a shared folder archive's size is split over its members.
    members = {}
    for path, versions in entries:
        if versions[-1].archive:
            members.setdefault(versions[-1].archive, []).append(versions[-1])
    for name, vs in members.items():
        for v in vs:
            if v.dl_size is None:
                v.dl_size = _kb(sizes[name]) / len(vs)
    for path, versions in entries:
        for v in versions:
            if v.install_size is None:
                v.install_size = _kb(v.size())
            if v.dl_size is None:
                v.dl_size = v.install_size

    # The manifest.
    if "manifest_text" in desc:
        manifest = desc["manifest_text"]
    else:
        lines = ["I", "%d version" % version, "INSTALLER"]
        prefix = None
        for path, versions in entries:
            folder_of = path[:path.rfind("/") + 1] if "/" in path else ""
            if folder_of != prefix:
                lines.append("DIR " + folder_of)
                prefix = folder_of
            rest = path[len(folder_of):]
            for v in versions:
                if version == 1000:
                    lines.append("FILE 0 %d %d %s %s %s %s" % (
                        v.os, v.spare, _fmt(v.dl_size), _fmt(v.install_size), v.signature, rest))
                else:
                    lines.append("FILE %d %d %d %d %d %d %s %s %s %s" % (
                        v.flags(), v.spare, v.block[0], v.block[1], v.block[2], v.block[3],
                        _fmt(v.dl_size), _fmt(v.install_size), v.signature, rest))
        manifest = "\n".join(lines) + "\n"
    entry_name = desc.get("manifest_entry_name", "directory.txt")
    write_zip(os.path.join(rel_dir, "directory.txt.zip"),
              [(entry_name, manifest.encode(), 0o644, 1393842030, False)])
    _write_file(os.path.join(rel_dir, "directory.txt"), manifest.encode())

    # The server list (mirror addresses are filled in when it is served).
    servers = desc.get("servers", [{"name": "m1", "path": "/", "label": "Mirror one"}])
    if "server_list_text" in desc:
        slist = desc["server_list_text"]
    else:
        sl = ["I", "1000 version", "SERVERS"]
        sl.append("BETA " + desc.get("beta_folder", folder))
        sl.append("FINAL " + desc.get("final_folder", folder))
        sl.append("DEMO " + desc.get("demo_folder", folder))
        for key in ("beta_version", "final_version", "demo_version"):
            if key in desc:
                sl.append("%s %d" % (key.upper(), int(desc[key])))
        for s in servers:
            tok = "@SERVER:%s@" if s.get("scheme", True) else "@HOSTPORT:%s@"
            sl.append("SERVER " + tok % s["name"])
            sl.append(s.get("path", "/"))
            sl.append(s.get("label", s["name"]))
        sl.append("ENDOFLIST")
        slist = "\n".join(sl) + "\n"
    _write_file(os.path.join(root, "_lookup_10_", "server_list_10.txt"), slist.encode())

    for ef in desc.get("extra_files", []):
        _write_file(os.path.join(root, ef["path"]), _bytes_of(ef, ef["path"]))

    templates = {"_lookup_10_/server_list_10.txt"}
    tfile = os.path.join(root, ".templates")
    if os.path.exists(tfile):
        with open(tfile) as f:
            templates.update(l.strip() for l in f if l.strip())
    templates.update(desc.get("templates", []))
    _write_file(tfile, ("\n".join(sorted(templates)) + "\n").encode())

    mirror_conf = {"servers": [{"name": s["name"], "path": s.get("path", "/"),
                                "refuse": bool(s.get("refuse", False)),
                                "proxy": bool(s.get("proxy", False))} for s in servers]}
    _write_file(os.path.join(root, "mirror.json"), json.dumps(mirror_conf, indent=1).encode())

    summary = {"release_folder": folder, "version": version, "files": []}
    for path, versions in entries:
        cur = versions[-1]
        summary["files"].append({
            "path": path, "signature": cur.signature, "archive": cur.archive,
            "packing": cur.packing, "versions": [v.signature for v in versions],
            "size": cur.size()})
    return summary


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: release.py DESCRIPTION.json ROOT [--summary OUT.json]\n")
        return 2
    with open(argv[1]) as f:
        desc = json.load(f)
    summary = build_release(desc, argv[2])
    if "--summary" in argv:
        out = argv[argv.index("--summary") + 1]
        with open(out, "w") as f:
            json.dump(summary, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
