#!/usr/bin/env python3
"""Converts the X window dump that Xvfb keeps of its screen (-fbdir) to PNG.

Only the formats Xvfb writes are read: ZPixmap, 24 or 32 bits per pixel,
true colour with channel masks. Python standard library only.
"""

import struct
import sys
import zlib


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoff, byte_order, _unit,
     _bit_order, _pad, bpp, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb,
     _cmap_entries, ncolors) = fields[:20]
    if pixmap_format != 2 or bpp not in (24, 32):
        raise ValueError("unsupported XWD image (format %d, %d bpp)" % (pixmap_format, bpp))
    offset = header_size + ncolors * 12
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        row = bytearray()
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        for x in range(width):
            p = int.from_bytes(line[x * step:(x + 1) * step], order)
            row += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
        rows.append(bytes(row))
    return width, height, rows


def crop(width, height, rows, box):
    x0, y0, x1, y1 = box
    x0, y0 = max(0, x0), max(0, y0)
    x1, y1 = min(width, x1), min(height, y1)
    return x1 - x0, y1 - y0, [r[x0 * 3:x1 * 3] for r in rows[y0:y1]]


def content_box(width, height, rows):
    """The bounding box of everything that is not the screen's background
    (the colour of the top-left pixel)."""
    bg = rows[0][0:3]
    xs, ys = [], []
    for y in range(0, height):
        r = rows[y]
        for x in range(0, width, 4):
            if r[x * 3:x * 3 + 3] != bg:
                xs.append(x)
                ys.append(y)
                break
        else:
            continue
        for x in range(width - 1, -1, -4):
            if r[x * 3:x * 3 + 3] != bg:
                xs.append(x)
                break
    if not xs:
        return 0, 0, width, height
    return min(xs), min(ys), min(width, max(xs) + 4), max(ys) + 1


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, body):
        return (struct.pack(">I", len(body)) + tag + body +
                struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(png)
    import os
    os.replace(tmp, path)


def convert(xwd_path, png_path, trim=True):
    w, h, rows = read_xwd(xwd_path)
    if trim:
        w, h, rows = crop(w, h, rows, content_box(w, h, rows))
    write_png(png_path, w, h, rows)
    return w, h, rows


if __name__ == "__main__":
    convert(sys.argv[1], sys.argv[2])
