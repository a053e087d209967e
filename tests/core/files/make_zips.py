#!/usr/bin/env python3
"""Writes the zip archives that the extraction tests unpack.

    make_zips.py OUT_DIR ABSOLUTE_TARGET

Each archive is made with the standard zipfile module; a few are patched
afterwards at byte level (a flipped data byte, a NUL in a name, a huge declared
size) to get damage that zipfile will not write itself.
"""
import stat
import sys
import zipfile

out = sys.argv[1]
abs_target = sys.argv[2]
DATE = (2015, 7, 17, 15, 36, 50)


def unix_entry(name, mode, date=DATE, compress=zipfile.ZIP_STORED):
    zi = zipfile.ZipInfo(name, date_time=date)
    zi.create_system = 3
    zi.external_attr = (mode & 0xFFFF) << 16
    zi.compress_type = compress
    return zi


def folder(name, mode=0o755):
    return unix_entry(name, stat.S_IFDIR | mode)


def file_(name, mode=0o644, **kw):
    return unix_entry(name, stat.S_IFREG | mode, **kw)


def link(name):
    return unix_entry(name, stat.S_IFLNK | 0o777)


def write(path, entries):
    with zipfile.ZipFile(f"{out}/{path}", "w") as z:
        for zi, data in entries:
            z.writestr(zi, data)


def patch(path, old, new, count=-1):
    p = f"{out}/{path}"
    with open(p, "rb") as f:
        b = f.read()
    assert b.count(old) >= 1, (path, old)
    b = b.replace(old, new, count)
    with open(p, "wb") as f:
        f.write(b)


# Everything an ordinary archive holds.
dos = zipfile.ZipInfo("dos.txt", date_time=DATE)
dos.create_system = 0
dos.external_attr = 0x20  # MS-DOS "archive" bit, no Unix mode
big = bytes(range(256)) * 800
write("basic.zip", [
    (folder("docs/"), b""),
    (file_("docs/a.txt"), b"alpha\n"),
    (folder("__MACOSX/"), b""),
    (file_("__MACOSX/._a.txt"), b"resource fork"),
    (file_("__MACOSX_top.txt"), b"also skipped"),
    (file_("exec.sh", 0o4755), b"#!/bin/sh\necho hi\n"),
    (link("l"), b"docs/a.txt"),
    (link("docs/up"), b"../exec.sh"),
    (dos, b"from dos\n"),
    (file_("empty.txt"), b""),
    (file_("docs/big.bin", compress=zipfile.ZIP_DEFLATED), big),
    (file_("n" * 255), b"longest name that fits"),
])

# Modes that would open the files to every user: the umask decides.
write("wide_modes.zip", [
    (folder("open/", 0o777), b""),
    (file_("open/all.sh", 0o777), b"#!/bin/sh\n"),
    (file_("open/all.txt", 0o666), b"text\n"),
    (file_("sticky.sh", 0o7775), b"#!/bin/sh\n"),
])

# A file whose folder has no entry and does not exist.
write("nofolder.zip", [(file_("x/y.txt"), b"y")])

# The second entry has one data byte flipped after its CRC was computed.
write("crc.zip", [(file_("good.txt"), b"good data"), (file_("bad.txt"), b"PAYLOAD-TO-FLIP")])
patch("crc.zip", b"PAYLOAD-TO-FLIP", b"PAYLOAD-TO-FLOP")

# An entry larger than the file-size limit the disk-full test sets.
write("large_entry.zip", [(file_("large.bin"), bytes(range(256)) * 1200)])

# A name of 300 bytes: longer than the reader's name buffer.
write("longname.zip", [(file_("m" * 300), b"x")])

# A declared uncompressed size far beyond what may be allocated (0xFFFFFFF0 in
# the local header and the central directory). The real data is 10 bytes.
write("hugesize.zip", [(file_("huge.bin"), b"0123456789")])
with open(f"{out}/hugesize.zip", "rb") as f:
    b = bytearray(f.read())
huge = (0xFFFFFFF0).to_bytes(4, "little")
b[22:26] = huge
cd = b.find(b"PK\x01\x02")
b[cd + 24:cd + 28] = huge
with open(f"{out}/hugesize.zip", "wb") as f:
    f.write(b)

# A declared size that could be allocated (1 GiB) but that 10 stored bytes
# cannot hold: refused as a lie before the buffer is made.
write("bigclaim.zip", [(file_("claim.bin"), b"0123456789")])
with open(f"{out}/bigclaim.zip", "rb") as f:
    b = bytearray(f.read())
claim = (0x40000000).to_bytes(4, "little")
b[22:26] = claim
cd = b.find(b"PK\x01\x02")
b[cd + 24:cd + 28] = claim
with open(f"{out}/bigclaim.zip", "wb") as f:
    f.write(b)

# The same claim with a compressed size to match (16 MB): no more compressed
# bytes exist than the archive holds, so it is refused all the same.
write("bigclaim_both.zip", [(file_("claim.bin"), b"0123456789")])
with open(f"{out}/bigclaim_both.zip", "rb") as f:
    b = bytearray(f.read())
comp = (0x01000000).to_bytes(4, "little")
b[18:22] = comp
b[22:26] = claim
cd = b.find(b"PK\x01\x02")
b[cd + 20:cd + 24] = comp
b[cd + 24:cd + 28] = claim
with open(f"{out}/bigclaim_both.zip", "wb") as f:
    f.write(b)

# Hostile archives: each must be refused before anything lands outside.
hostile = {
    "dotdot.zip": [(file_("../e"), b"escaped")],
    "deep_dotdot.zip": [(folder("a/"), b""), (file_("a/../../e"), b"escaped")],
    "absolute.zip": [(file_(abs_target + "_abs"), b"escaped")],
    "empty_component.zip": [(folder("a/"), b""), (file_("a//b"), b"x")],
    "dot_component.zip": [(file_("./x"), b"x")],
    "dotdot_folder.zip": [(folder("../f/"), b"")],
    "abs_link.zip": [(link("lnk"), abs_target.encode()), (file_("lnk/f"), b"escaped")],
    "up_link.zip": [(link("lnk"), b"../outside"), (file_("lnk/f"), b"escaped")],
    # sub/p points at the destination itself (fine); sub/w = p/.. would then
    # be the destination's parent, which only the disk can tell.
    "chain_link.zip": [(folder("sub/"), b""), (link("sub/p"), b".."), (link("sub/w"), b"p/.."),
                       (file_("sub/w/e"), b"escaped")],
    "nul_name.zip": [(file_("ok\x01../../e"), b"x")],
}
for name, entries in hostile.items():
    write(name, entries)
patch("nul_name.zip", b"ok\x01../../e", b"ok\x00../../e")

# Writing through a link that is already on disk (made by the test) to a
# folder outside the destination.
write("through_link.zip", [(file_("evil/f"), b"escaped")])
write("through_link_folder.zip", [(folder("evil/sub/"), b"")])

# In-tree links, including one through an earlier link, are kept.
write("intree_links.zip", [
    (folder("lib64/"), b""),
    (file_("lib64/x.so"), b"so"),
    (link("lib"), b"lib64"),
    (link("alias"), b"lib/x.so"),
    (folder("deep/"), b""),
    (folder("deep/er/"), b""),
    (link("deep/er/top"), b"../../lib/x.so"),
    (link("dangling"), b"not/yet/there"),
    (file_("lib/y.txt"), b"through the link"),
])

# No entries at all.
with zipfile.ZipFile(f"{out}/empty.zip", "w"):
    pass
