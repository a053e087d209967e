#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

    python3 fuzz/make_corpus.py

The seeds are the readers' test fixtures (the texts of the tests in
tests/core/{installer,utils,files}, and the archives tests/core/files/
make_zips.py writes), one small file each. Files whose names begin with
"regress-" are inputs that once exposed a fault; they are kept as they are and
never rewritten here.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = os.path.join(top, "fuzz", "corpus")

MD5_A = "0123456789abcdef0123456789abcdef"
MD5_B = "fedcba9876543210fedcba9876543210"

MANIFEST_1004 = (
    "\xEF\xBB\xBFI\n"
    "1004 version with free text\n"
    "INSTALLER and more\n"
    "DIR Resources/\n"
    f"FILE 64 0 0 0 0 0 0.1 0.001 {MD5_A} hello.txt\n"
    f"FILE 64 0 0 0 0 0 0.2 0.006 {MD5_B} hello.txt\n"
    f"FILE 192 7 0 0 0 0 0.3 0.014 {MD5_A} shaders/a.glsl\r\n"
    f"  FILE 0 0 0 0 0 0 0.007 0.007 {MD5_B} my notes.txt  \n"
    "\n"
    "DIR\n"
    f"FILE 67 0 0 0 0 0 0.2 0.006 {MD5_B} bin/tool\n"
    "DIR \n"
    f"FILE 56 0 6 13 6 13 0.006 0.006 {MD5_B} Global Scenery/+40-120.dsf\n"
    f"FILE 64 0 0 0 0 0 0.1 0.1 {MD5_A} old/obsolete.txt\n"
    "FILE 64 0 0 0 0 0 0 0 GONE old/obsolete.txt\n"
    "DISK 2\n"
    f"FILE 457 0 0 0 0 0 1 1 {MD5_B} mac/only.dat\n"
    f"FILE\t12a -+5 1 2 3 4 3.-5 .5 {MD5_B} quirks/x\n"
    f"XYZZY FILE 64 0 0 0 0 0 1 1 {MD5_B} never/read\n"
    "DIR Custom Data/ \n"
    f"FILE 64 0 0 0 0 0 1 1 {MD5_A} last/no line end")

MANIFEST_1000 = (
    "I\n1000 version\nINSTALLER\n"
    f"FILE 9 7 0 1.5 2.0 {MD5_B} Resources/hello.txt\n"
    f"FILE 0 -2 4 1.2 1.2 {MD5_B} Global Scenery/Earth nav data/+40-120/+40-120.dsf\n"
    f"FILE 0 0 0 1 1 {MD5_B} Global Scenery/Earth nav data/+90+000/+95+000.dsf\n"
    "DISK 3\n"
    f"FILE 0 2 0 1 1 {MD5_B} Custom/-global overlays-/readme.txt\n"
    f"FILE 0 1 0 1 1 {MD5_B} Custom/default scenery/DSF 820/-10+020.dsf\n")

MANIFEST_UNSAFE = f"I\n1004 version\nINSTALLER\nFILE 64 0 0 0 0 0 1 1 {MD5_A} a/../../evil\n"
MANIFEST_TRUNCATED = "I\n1004 version\nINSTALLER\nFILE 64 0 0 0 0 0 1"

SERVERS = (
    "I\n1000 version\nSERVERS\n"
    "BETA skyrend_10_beta\nFINAL skyrend_10_final  \n  DEMO skyrend_10_demo\nBETA\n"
    "BETA_VERSION 1041\nFINAL_VERSION 1040\nDEMO_VERSION 12a\n"
    "BETA_INSTALLER_MAC Beta.zip https://example.invalid/inst/Beta Installer.zip\n"
    "FINAL_INSTALLER_MAC Installer.zip http://127.0.0.1:18080/inst/Installer.zip\n"
    "SERVER 127.0.0.1:18081\n/m1/\nLoopback mirror A\n\n"
    "SERVER http://127.0.0.1:18082\n\n   /m2/\nLoopback mirror B  \n"
    "SERVER HTTPS://mirror.example.invalid/base\n/m3/\nSecure mirror\n"
    "ENDOFLIST\nSERVER 127.0.0.1:18083\n/m4/\nAfter the end\n")
SERVERS_CRLF = "I\n1000 version\nSERVERS\nSERVER a\r\n/1/\r\nA\r\nSERVER b\r\n/2/\r\nB\r\n"
SERVERS_END = "I\n1000 version\nSERVERS\nSERVER h"

TRANSLATION = (
    "I\n900 version\nTRANSLATION\n"
    "STRING Hello====Bonjour\n"
    "STRING Open %1:name%====Ouvrir %1:nom%\n"
    "STRING Connect to %1:server% as %2:user%====%2:user% se connecte \xC3\xA0 %1:server%\n"
    "STRING %1:count% files====%1:count% fichiers\n"
    "STRING Nosplit line\n"
    "STRING Empty====\n"
    "STRING Lost %1:n%====Perdu\n"
    "STRING Save|Ctrl-S{Saves the file====Enregistrer|Ctrl-S\n"
    "STRING Line\\nbreak\\r====Ligne\\nsaut\\r\n"
    "STRING Split====Deux====Parts\n"
    "   STRING Indented====Indent\xC3\xA9   \r\n"
    "STRING Last line====Derni\xC3\xA8re ligne")
TRANSLATION_RU = (
    "I\n900 version\nTRANSLATION\n"
    "STRING %1:n% file====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\n"
    "STRING %1:n% files====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xBE\xD0\xB2\n"
    "GENITIVE %1:n% files====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB0\n"
    "GENITIVE Only genitive====\xD0\xA2\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE\n")

PREFS = ("I\n10 version\nUNSAFE\n_message_1 Hello  there  \n_message_3 third\n_get_beta 1\n"
         "_proxy_host proxy.example.invalid:3128\n_lookup_host https://lookup.example.invalid\n")
PREFS_SHAPES = ("I\n10 version\nAUTO_UPDATE _message_1 no\n  \t_message_1 \t  several words here\r\n"
                "_message_1\tvalue\n\n   \n_get_beta 12a\n_proxy_host h:3")

REGISTRY = "/home/u/Skyrend 10/\r\n\n/tmp/deleted/\n/home/u/b with blanks  \nrelative/nowhere\n/home/u/b"

MOUNTS = (
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "36 35 98:0 /mnt1 /mnt/My\\040Disc rw,noatime master:1 shared:7 - iso9660 /dev/sr0 ro\n"
    "40 1 11:0 / /media/u/SKYREND10 ro - iso9660 /dev/sr0 ro\n"
    "41 1 11:1 / /media/u/Second\\040Disc ro - udf /dev/sr1 ro")
MOUNT_BAD = "36 35 98:0 /mnt1 /mnt rw - iso9660\n36 35 x:0 /mnt1 /mnt rw - iso9660 /dev/sr0 ro\n"

SEEDS = {
    "manifest": {"v1004.txt": MANIFEST_1004, "v1000.txt": MANIFEST_1000, "unsafe.txt": MANIFEST_UNSAFE,
                 "truncated.txt": MANIFEST_TRUNCATED},
    "server_list": {"list.txt": SERVERS, "crlf.txt": SERVERS_CRLF, "end.txt": SERVERS_END},
    "translate": {"french.txt": TRANSLATION, "russian.txt": TRANSLATION_RU},
    "prefs": {"installer.prf": PREFS, "shapes.prf": PREFS_SHAPES},
    "registry": {"registry.txt": REGISTRY},
    "mount_table": {"mountinfo": MOUNTS, "bad": MOUNT_BAD},
    "xmap": {"manifest.txt": MANIFEST_1000, "servers.txt": SERVERS_CRLF, "prefs.txt": PREFS_SHAPES},
}


def png(width, height, colour, depth, rows, chunks=(), interlace=0):
    """A PNG with unfiltered rows (each row given as its packed bytes)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    for kind, body in chunks:
        out += chunk(kind, body)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dds(fourcc, width, height, pf_flags, mips, data_len, caps_extra=0):
    h = bytearray(128)
    h[0:4] = b"DDS "
    struct.pack_into("<I", h, 4, 124)
    struct.pack_into("<I", h, 8, 0x1007 | (0x20000 if mips else 0))
    struct.pack_into("<II", h, 12, height, width)
    struct.pack_into("<I", h, 76, 32)
    struct.pack_into("<I", h, 80, pf_flags)
    h[84:88] = fourcc
    if pf_flags & 0x40:
        struct.pack_into("<IIIII", h, 88, 32 if pf_flags & 1 else 24, 0xFF0000, 0xFF00, 0xFF, 0xFF000000 if pf_flags & 1 else 0)
    struct.pack_into("<I", h, 108, 0x1000 | (0x400008 if mips else 0) | caps_extra)
    return bytes(h) + bytes((i * 37) & 0xFF for i in range(data_len))


def bmp(width, height, bits=24, compression=0, offset=54, cut=0):
    stride = (width * 3 + 3) & ~3
    pixels = bytes(((x * 50 + y * 80) & 0xFF) for y in range(height) for x in range(stride))
    pixels = pixels[:len(pixels) - cut]
    size = offset + len(pixels)
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, 0, 0)
    return (head + info).ljust(offset, b"\0") + pixels


def write(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1") if all(ord(c) < 256 for c in data) else data.encode("utf-8")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def zip_of(items, method=zipfile.ZIP_DEFLATED):
    """A zip archive as the release generator makes them: flat names, Unix
    modes, a fixed date. items: (name, bytes, mode)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode in items:
            info = zipfile.ZipInfo(name, (2014, 3, 3, 10, 20, 30))
            info.create_system = 3
            info.external_attr = mode << 16
            info.compress_type = method
            z.writestr(info, data)
    return buf.getvalue()


def lie_about_sizes(archive, compressed, uncompressed):
    """The archive with its first entry's sizes replaced in both headers."""
    b = bytearray(archive)
    cd = b.find(b"PK\x01\x02")
    struct.pack_into("<II", b, 18, compressed, uncompressed)
    struct.pack_into("<II", b, cd + 20, compressed, uncompressed)
    return bytes(b)


def decompressor_seeds():
    """Selector byte (request; bit 2: a network error), then the bytes."""
    a = ("a.txt", b"alpha\n", 0o100644)
    x = ("x.ttf", b"xx", 0o100644)
    y = ("y.ttf", b"", 0o100644)
    link = ("Current", b"tool", 0o120777)
    stored = zip_of([a], zipfile.ZIP_STORED)
    bad_crc = bytearray(stored)
    at = bad_crc.find(b"alpha")
    bad_crc[at] ^= 0x20
    return {
        "zip_one.bin": b"\x00" + zip_of([a]),
        "stored.bin": b"\x00" + stored,
        "bad_crc.bin": b"\x00" + bytes(bad_crc),
        "lying_sizes.bin": b"\x00" + lie_about_sizes(stored, 0x7FFFFFF0, 0x7FFFFFF0),
        "folder.bin": b"\x01" + zip_of([x, y, ("readme.txt", b"not asked for\n", 0o100644)]),
        "folder_missing.bin": b"\x01" + zip_of([x]),
        "raw.bin": b"\x02raw\n",
        "all.bin": b"\x03" + zip_of([a, x, y, link]),
        "network_error.bin": b"\x04" + zip_of([a]),
    }


def main():
    for target, files in SEEDS.items():
        for name, text in files.items():
            write(target, name, text)
    for name, data in decompressor_seeds().items():
        write("decompressor", name, data)
    # Binary headers of both byte orders, and a number-scanner exercise.
    write("xmap", "binary_le.bin", b"i" + struct.pack("<i", 1000) + struct.pack("<hI", -2, 7))
    write("xmap", "binary_be.bin", b"a" + struct.pack(">i", 1004) + struct.pack(">hI", -2, 7))
    write("xmap", "numbers.txt", b"I\n1004 x\nINSTALLER\n-+12 3.-5 12a -2147483649 \t word\r\n")
    # Images like the texture tests' own: every PNG colour type and depth the
    # reader expands, palette with tRNS, gAMA and comment chunks, Adam7; DDS
    # headers of each format with and without mipmaps; 24-bit BMPs.
    write("png", "rgb.png", png(3, 2, 2, 8, [bytes(range(9)), bytes(range(9, 18))]))
    write("png", "rgba_gama.png", png(2, 2, 6, 8, [bytes(range(8)), bytes(range(8, 16))],
                                      [(b"gAMA", struct.pack(">I", 45455))]))
    write("png", "grey1.png", png(5, 3, 0, 1, [b"\xA8", b"\x50", b"\xF8"]))
    write("png", "grey16_alpha.png", png(1, 2, 4, 16, [b"\x12\x34\xFF\xFF", b"\x56\x78\x00\x00"]))
    write("png", "palette_trns.png", png(4, 1, 3, 8, [b"\x00\x01\x02\x01"],
                                         [(b"PLTE", b"\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF"),
                                          (b"tRNS", b"\x00\x80")]))
    write("png", "normal_comment.png", png(2, 1, 2, 8, [bytes(6)],
                                           [(b"tEXt", b"Comment\0NORMAL_SEPARATE_ALPHA")]))
    write("png", "interlaced.png", png(1, 1, 2, 8, [b"\x10\x20\x30"], interlace=1))
    write("dds", "dxt1_mips.dds", dds(b"DXT1", 8, 8, 0x4, True, 32 + 8 + 8 + 8))
    write("dds", "dxt5.dds", dds(b"DXT5", 4, 4, 0x4, False, 16))
    write("dds", "dxt3_gamma18.dds", dds(b"DXT3", 4, 8, 0x4, False, 32, caps_extra=0x8))
    write("dds", "bgra.dds", dds(b"\0\0\0\0", 2, 2, 0x41, False, 16))
    write("dds", "bgr_mips.dds", dds(b"\0\0\0\0", 2, 2, 0x40, True, 12 + 3))
    write("dds", "cut.dds", dds(b"DXT1", 16, 16, 0x4, False, 40))
    write("bmp", "rgb.bmp", bmp(3, 2))
    write("bmp", "magenta.bmp", bmp(1, 1)[:54] + b"\xFF\x00\xFF\x00")
    write("bmp", "gap.bmp", bmp(2, 2, offset=70))
    write("bmp", "short.bmp", bmp(5, 4, cut=7))
    write("bmp", "depth8.bmp", bmp(2, 2, bits=8))
    # The extraction tests' own archives.
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(top, "tests/core/files/make_zips.py"), tmp,
                        "/nonexistent/skr_fuzz_outside"], check=True)
        d = os.path.join(corpus, "zip_extract")
        os.makedirs(d, exist_ok=True)
        for name in sorted(os.listdir(tmp)):
            shutil.copyfile(os.path.join(tmp, name), os.path.join(d, name))


if __name__ == "__main__":
    main()
