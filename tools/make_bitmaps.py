#!/usr/bin/env python3
"""Writes the framework's plain bitmaps: bitmaps/black.png and bitmaps/white.png.

Usage: python3 tools/make_bitmaps.py [OUTPUT_FOLDER]
       (default: Resources/bitmaps beside this tools folder)

The program loads them at start-up as texture ids 1 (black) and 2 (white),
RGBA. Each is an 8x8 opaque 8-bit RGBA image with gAMA 1/2.2 (45455), so the
reader's gamma step leaves every byte as written. The output is byte-for-byte
reproducible (fixed zlib level, no time chunk); the committed files are this
script's output, and a test checks that they still are.
"""
import os
import struct
import sys
import zlib

SIZE = 8


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_rgba(width, height, rgba):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    row = b"\x00" + bytes(rgba) * width  # filter type 0 (none)
    idat = zlib.compress(row * height, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"gAMA", struct.pack(">I", 45455)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Resources", "bitmaps")
    os.makedirs(out, exist_ok=True)
    for name, rgba in (("black.png", (0, 0, 0, 255)), ("white.png", (255, 255, 255, 255))):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_rgba(SIZE, SIZE, rgba))
    return 0


if __name__ == "__main__":
    sys.exit(main())
