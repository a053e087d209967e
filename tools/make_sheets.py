#!/usr/bin/env python3
"""Draws the interface's pictures: interface.png (the skin sheet with the
interface palette), elements_<Language>.png (the bottom-bar buttons with
their labels, one sheet per language), background.png and map.png.

Usage: python3 tools/make_sheets.py [OUTPUT_FOLDER]
       (default: Resources/ beside this tools folder)

Everything here is drawn by this script from simple shapes and its own 5 x 7
pixel letters; nothing is taken from elsewhere. The output is byte-for-byte
reproducible (fixed zlib level, no time chunk); the committed files are this
script's output, and a test checks that they still are.

Coordinates: a sheet pixel is addressed as (s, t) with t counted from the
BOTTOM row, as the program's texture coordinates are (the PNG reader turns
the rows so that row 0 is the bottom). Every sheet carries gAMA 1/2.2, so the
reader's gamma step leaves each byte as written (the palette is read back
exactly).

Where the program reads the sheets (texels; width x height):

interface.png, 512 x 512
  bars, a strip of left cap F, tile T, right cap F, h high, at (s0, t0):
    1 menu bar (1,487) 10/80/10 x 26      2 header bar (102,487) 20/60/20 x 26
    3 push button (304,486) 10/32/10 x 26 4 pressed overlay (304,459) same
    5 progress track (112,161) 10/8/10 x 16
    6 progress fill (83,161) 10/8/10 x 16
    7 (240,242) 10/45/10 x 24             8 (289,219) 7/2/7 x 16
    9 text field (262,133) 10/31/10 x 26 10 pop-up box (357,488) 26/16/26 x 24
  nine-part panels, a C x C cell at (s0, t0) with corners ch x cv:
    14..18 (1|102|203|304|405, 358) C 100, corners 35 x 30
    19 (1,289) C 68, corners 23.8 x 20.4
    20 (70,315) C 42, corners 20 wide, 26 below and 14 above
    21 (113,315) C 42, corners 14.7 x 12.6
    22 (440,12) C 44, corners 15.4 x 13.2
  check box s 139-157, t 178-196 (checked t 197-215)
  radio button s 83-101, t 123-141 (checked t 142-160)
  close box s 120-138, t 178-196 (pressed t 197-215)
  sub-menu mark centred at (167, 187), 9 x 9
  cursor pictures (hover help, ids 3 and up): s 199-326 x t 291-357,
    s 328-390 x t 293-355, s 168-198 x t 293-355, s 487-506 x t 309-357
  palette pixels (colour index: s, t): 43: 319,155  44: 319,147
    45: 319,139  46: 319,131  47: 319,123  49: 319,115  50: 319,107
    51: 319,99  52: 319,91  54: 319,83  55: 319,75  56: 319,67  53: 395,115

elements_<Language>.png, 1024 x 128
  button pictures between the left edges of the bottom-bar table (kinds:
  0 quit, 1 back, 2 next, 3 and 4 not drawn by the program, 5 buy now,
  6 preferences), each in three strips: hover t 0-22, pressed 23-45,
  normal 46-68 (22 rows each)
  button frames (F 16, T 16, h 31 at t 96): style 13 disabled s 877,
    style 11 normal s 926, style 12 pressed s 975
  wizard panel (type 23) C 41 at (982, 2), corners 14.35 x 12.3

background.png, 1024 x 1024 RGB, repeats every 1024 units.
map.png, 512 x 256 RGB: a plain latitude/longitude chart.
"""
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- PNG output


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, channels, rows_top_first):
    colour_type = 6 if channels == 4 else 2
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(r) for r in rows_top_first)  # filter 0 (none)
    idat = zlib.compress(raw, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"gAMA", struct.pack(">I", 45455)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


class Sheet:
    """An RGBA picture addressed (s, t) from the bottom-left corner."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.w = width
        self.h = height
        self.px = bytearray(bytes(fill) * (width * height))

    def _i(self, s, t):
        return 4 * (t * self.w + s)

    def get(self, s, t):
        i = self._i(s, t)
        return tuple(self.px[i:i + 4])

    def put(self, s, t, rgba):
        if 0 <= s < self.w and 0 <= t < self.h:
            i = self._i(s, t)
            self.px[i:i + 4] = bytes(int(max(0, min(255, round(c)))) for c in rgba)

    def blend(self, s, t, rgba, cover=1.0):
        """Paints rgba over the pixel with `cover` (0..1) of its alpha."""
        if not (0 <= s < self.w and 0 <= t < self.h) or cover <= 0:
            return
        r, g, b, a = rgba
        a = a / 255.0 * min(1.0, cover)
        dr, dg, db, da = self.get(s, t)
        da /= 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            self.put(s, t, (0, 0, 0, 0))
            return
        mix = lambda src, dst: (src * a + dst * da * (1 - a)) / oa
        self.put(s, t, (mix(r, dr), mix(g, dg), mix(b, db), oa * 255))

    def rows_top_first(self, channels=4):
        out = []
        for t in range(self.h - 1, -1, -1):
            row = self.px[self._i(0, t):self._i(0, t + 1)]
            if channels == 3:
                row = bytearray(b for k, b in enumerate(row) if k % 4 != 3)
            out.append(row)
        return out

    def png(self, channels=4):
        return png_bytes(self.w, self.h, channels, self.rows_top_first(channels))


# ------------------------------------------------------------------ shapes


def mixc(a, b, f):
    return tuple(a[k] + (b[k] - a[k]) * f for k in range(len(a)))


def rr_coverage(x, y, w, h, r):
    """Coverage (0..1) of the pixel whose centre is (x + .5, y + .5) by the
    rounded rectangle [0, w) x [0, h) of corner radius r (4 x 4 samples)."""
    n = 0
    for sy in range(4):
        py = y + (sy + 0.5) / 4
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            if px < 0 or py < 0 or px > w or py > h:
                continue
            cx = min(max(px, r), w - r)
            cy = min(max(py, r), h - r)
            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                n += 1
    return n / 16.0


def rounded_box(sheet, s0, t0, w, h, r, fill, border=None, inner_r=None, shade=None):
    """A rounded box over [s0, s0 + w) x [t0, t0 + h): a one-pixel border of
    colour `border` and the inside in `fill`, or in shade(row) (row 0 the
    bottom) when given."""
    for y in range(h):
        for x in range(w):
            c = rr_coverage(x, y, w, h, r)
            if c <= 0:
                continue
            if border is not None:
                sheet.blend(s0 + x, t0 + y, border, c)
                ci = rr_coverage(x - 1, y - 1, w - 2, h - 2, inner_r if inner_r is not None else max(0, r - 1))
            else:
                ci = c
            if ci > 0:
                sheet.blend(s0 + x, t0 + y, shade(y) if shade else fill, ci)


def bar_strip(sheet, s0, t0, F, T, h, body_h, r, fill, border, shade=None):
    """A bar strip (2F + T wide, h high) whose body is `body_h` high and
    centred vertically; the tile columns come out identical, so the tile
    repeats without seams."""
    w = 2 * F + T
    bottom = (h - body_h) // 2
    rounded_box(sheet, s0, t0 + bottom, w, body_h, r, fill, border, shade=shade)


def nine_panel(sheet, s0, t0, C, r, body, border, band=None, band_h=0, band_border=None):
    """A nine-part panel cell: a rounded box over the whole cell, with an
    optional title band along its top `band_h` rows. The middle rows and
    columns are uniform, so the centre and edge tiles repeat without seams."""
    def shade(y):
        if band is not None and y >= C - band_h:
            top = y - (C - band_h)
            if band_border is not None and top == 0:
                return band_border
            return mixc(band, (min(255, band[0] + 30), min(255, band[1] + 30), min(255, band[2] + 30), band[3]),
                        top / max(1, band_h - 1))
        return body
    rounded_box(sheet, s0, t0, C, C, r, body, border, shade=shade)


def disc(sheet, cs, ct, radius, rgba):
    """A filled circle centred at (cs, ct) in pixel units (4 x 4 samples)."""
    for t in range(int(ct - radius) - 1, int(ct + radius) + 2):
        for s in range(int(cs - radius) - 1, int(cs + radius) + 2):
            n = 0
            for sy in range(4):
                for sx in range(4):
                    px = s + (sx + 0.5) / 4
                    py = t + (sy + 0.5) / 4
                    if (px - cs) ** 2 + (py - ct) ** 2 <= radius * radius:
                        n += 1
            if n:
                sheet.blend(s, t, rgba, n / 16.0)


def thick_line(sheet, x0, y0, x1, y1, width, rgba):
    """An anti-aliased line of the given width between two points."""
    lo_s, hi_s = int(min(x0, x1) - width) - 1, int(max(x0, x1) + width) + 2
    lo_t, hi_t = int(min(y0, y1) - width) - 1, int(max(y0, y1) + width) + 2
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy
    for t in range(lo_t, hi_t):
        for s in range(lo_s, hi_s):
            n = 0
            for sy in range(4):
                for sx in range(4):
                    px = s + (sx + 0.5) / 4
                    py = t + (sy + 0.5) / 4
                    u = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / ll)) if ll else 0.0
                    qx, qy = x0 + u * dx, y0 + u * dy
                    if (px - qx) ** 2 + (py - qy) ** 2 <= (width / 2) ** 2:
                        n += 1
            if n:
                sheet.blend(s, t, rgba, n / 16.0)


def triangle(sheet, pts, rgba):
    """A filled triangle (pixel units, 4 x 4 samples)."""
    (ax, ay), (bx, by), (cx, cy) = pts
    lo_s, hi_s = int(min(ax, bx, cx)) - 1, int(max(ax, bx, cx)) + 2
    lo_t, hi_t = int(min(ay, by, cy)) - 1, int(max(ay, by, cy)) + 2

    def side(px, py, x0, y0, x1, y1):
        return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)
    for t in range(lo_t, hi_t):
        for s in range(lo_s, hi_s):
            n = 0
            for sy in range(4):
                for sx in range(4):
                    px = s + (sx + 0.5) / 4
                    py = t + (sy + 0.5) / 4
                    d1 = side(px, py, ax, ay, bx, by)
                    d2 = side(px, py, bx, by, cx, cy)
                    d3 = side(px, py, cx, cy, ax, ay)
                    if (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0):
                        n += 1
            if n:
                sheet.blend(s, t, rgba, n / 16.0)


# ------------------------------------------------------------ bitmap letters
# Capital letters, 5 wide and 7 high (rows from the top), with accents in up
# to three rows above. Drawn a pixel wider (bold), 7 pixels apart; letters
# whose strokes stand one pixel apart are given 6 wide, already bold.

GLYPHS = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "J": ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
    # Cyrillic capitals whose shapes differ from the Latin ones.
    "Д": ["..####", ".##.##", ".##.##", ".##.##", ".##.##", "######", "##..##"],
    "З": [".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."],
    "Л": ["..###", ".#..#", ".#..#", ".#..#", ".#..#", ".#..#", "#...#"],
    "П": ["#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#"],
    "И": ["#...#", "#...#", "#..##", "#.#.#", "##..#", "#...#", "#...#"],
    "Ы": ["#...##", "#...##", "#...##", "###.##", "#.#.##", "#.#.##", "###.##"],
    "Ь": ["#....", "#....", "#....", "####.", "#...#", "#...#", "####."],
    "У": ["#...#", "#...#", "#...#", ".####", "....#", "....#", ".###."],
}
# Cyrillic capitals drawn like Latin ones.
for _cy, _la in zip("АВЕКМНОРСТХ", "ABEKMHOPCTX"):
    GLYPHS[_cy] = GLYPHS[_la]
ACUTE = ["...#.", "..#..", "....."]
DIAERESIS = [".#.#.", ".....", "....."]
BREVE = ["#...#", ".###.", "....."]
ACCENTED = {"É": ("E", ACUTE), "Á": ("A", ACUTE), "Ü": ("U", DIAERESIS), "Й": ("И", BREVE)}
ADVANCE = 7  # 5 columns made bold (6) and one free column


def text_width(text):
    return ADVANCE * len(text) - 1 if text else 0


def draw_text(sheet, s0, t_base, text, rgba, shadow=(0, 0, 0, 150)):
    """Draws capitals with their bottom row at t_base, starting at s0, with a
    one-pixel shadow down and to the right."""
    for layer, (dx, dy, col) in enumerate(((1, -1, shadow), (0, 0, rgba))):
        if col is None:
            continue
        x = s0
        for ch in text:
            base, accent = ACCENTED.get(ch, (ch, None))
            rows = GLYPHS[base]
            bitmap = [(r, 6 - i) for i, r in enumerate(rows)]
            if accent:
                bitmap += [(r, 9 - i) for i, r in enumerate(accent)]
            for row, up in bitmap:
                widths = (0,) if len(row) == 6 else (0, 1)
                for i, c in enumerate(row):
                    if c == "#":
                        for bold in widths:
                            sheet.blend(x + i + bold + dx, t_base + up + dy, col)
            x += ADVANCE
    del layer


# ----------------------------------------------------------- the palette

PALETTE = {  # colour index: (s, t, rgb)
    43: (319, 155, (34, 39, 50)),     # window background
    44: (319, 147, (70, 80, 100)),
    45: (319, 139, (150, 185, 235)),  # highlight of the entry under the mouse (alpha 0.25)
    46: (319, 131, (92, 104, 128)),
    47: (319, 123, (226, 231, 240)),  # menu and list text
    49: (319, 115, (242, 244, 250)),  # window titles
    50: (319, 107, (160, 172, 194)),
    51: (319, 99, (120, 132, 156)),
    52: (319, 91, (232, 236, 244)),   # page, label and alert text
    54: (319, 83, (196, 208, 226)),   # field text and notes
    55: (319, 75, (140, 196, 255)),
    56: (319, 67, (252, 246, 214)),   # hover-tip text, start-up title
    53: (395, 115, (255, 200, 96)),
}

# Skin colours (the program tints them with colour 61, white by default).
BODY = (46, 53, 68, 255)
EDGE = (104, 118, 146, 255)
BAND = (58, 72, 104, 255)
INSET = (38, 44, 58, 255)
BUTTON_TOP = (92, 120, 170, 255)
BUTTON_LOW = (62, 84, 126, 255)
BUTTON_EDGE = (146, 174, 222, 255)


def draw_interface():
    sh = Sheet(512, 512)

    # Bars 1 and 2 run up to t 512, one row past the sheet: the sheet's top
    # row and its bottom row under them stay empty, whichever row a sampler
    # picks there.
    grad = lambda lo, hi, h: (lambda y: mixc(lo, hi, y / max(1, h - 1)))
    bar_strip(sh, 1, 487, 10, 80, 24, 22, 3, BODY, EDGE, shade=grad((40, 47, 62, 255), (66, 76, 98, 255), 22))
    bar_strip(sh, 102, 487, 20, 60, 24, 20, 6, BAND, EDGE, shade=grad((50, 62, 92, 255), (74, 90, 128, 255), 20))
    # 3 push button: a 20-high body centred in 26 rows; 4 its pressed look.
    bar_strip(sh, 304, 486, 10, 32, 26, 20, 5, BUTTON_LOW, BUTTON_EDGE,
              shade=grad(BUTTON_LOW, BUTTON_TOP, 18))
    bar_strip(sh, 304, 459, 10, 32, 26, 20, 5, (120, 170, 255, 110), (200, 225, 255, 255))
    # 5 progress track, 6 progress fill.
    bar_strip(sh, 112, 161, 10, 8, 16, 12, 5, INSET, (90, 102, 126, 255))
    bar_strip(sh, 83, 161, 10, 8, 16, 12, 5, (70, 170, 120, 255), (150, 230, 180, 255),
              shade=grad((54, 150, 104, 255), (110, 210, 150, 255), 10))
    # 7 and 8: spare bars.
    bar_strip(sh, 240, 242, 10, 45, 24, 18, 5, BODY, EDGE)
    bar_strip(sh, 289, 219, 7, 2, 16, 12, 4, BODY, EDGE)
    # 9 text field: a dark inset well.
    bar_strip(sh, 262, 133, 10, 31, 26, 18, 3, (24, 28, 38, 255), (112, 128, 160, 255))
    # 10 pop-up box: a button with a down arrow in its right cap.
    bar_strip(sh, 357, 488, 26, 16, 24, 20, 5, BUTTON_LOW, BUTTON_EDGE, shade=grad(BUTTON_LOW, BUTTON_TOP, 18))
    triangle(sh, ((357 + 58 - 6, 488 + 14.5), (357 + 58 + 6, 488 + 14.5), (357 + 58, 488 + 8.5)),
             (236, 242, 252, 255))

    # Panels 14 to 18: titled window, untitled window, sub-panel, hover
    # tip, start-up screen.
    nine_panel(sh, 1, 358, 100, 8, BODY, EDGE, band=BAND, band_h=24, band_border=(84, 100, 138, 255))
    nine_panel(sh, 102, 358, 100, 8, BODY, EDGE)
    nine_panel(sh, 203, 358, 100, 6, (54, 62, 80, 255), (88, 100, 126, 255))
    nine_panel(sh, 304, 358, 100, 6, (40, 38, 30, 240), (200, 180, 110, 255))
    nine_panel(sh, 405, 358, 100, 10, (42, 50, 70, 255), (120, 150, 200, 255), band=BAND, band_h=24)
    # 19 to 22: the small panels (20 holds pop-up lists and menus).
    nine_panel(sh, 1, 289, 68, 8, BODY, EDGE)
    nine_panel(sh, 70, 315, 42, 5, (48, 56, 72, 250), (120, 136, 168, 255))
    nine_panel(sh, 113, 315, 42, 6, BODY, EDGE)
    nine_panel(sh, 440, 12, 44, 6, BODY, EDGE)

    # Check box, then its checked look.
    for t0, checked in ((178, False), (197, True)):
        rounded_box(sh, 139 + 2, t0 + 2, 14, 14, 3, INSET, (170, 190, 226, 255))
        if checked:
            thick_line(sh, 139 + 5, t0 + 9, 139 + 8, t0 + 6, 2.2, (130, 230, 160, 255))
            thick_line(sh, 139 + 8, t0 + 6, 139 + 13, t0 + 13, 2.2, (130, 230, 160, 255))
    # Radio button, then its chosen look.
    for t0, chosen in ((123, False), (142, True)):
        disc(sh, 83 + 9, t0 + 9, 7.0, (170, 190, 226, 255))
        disc(sh, 83 + 9, t0 + 9, 6.0, INSET)
        if chosen:
            disc(sh, 83 + 9, t0 + 9, 3.2, (130, 230, 160, 255))
    # Close box, then its pressed look.
    for t0, pressed in ((178, False), (197, True)):
        rounded_box(sh, 120 + 1, t0 + 1, 16, 16, 4, (150, 62, 62, 255) if not pressed else (96, 40, 40, 255),
                    (226, 140, 140, 255))
        thick_line(sh, 120 + 5.5, t0 + 5.5, 120 + 12.5, t0 + 12.5, 1.8, (250, 236, 236, 255))
        thick_line(sh, 120 + 5.5, t0 + 12.5, 120 + 12.5, t0 + 5.5, 1.8, (250, 236, 236, 255))
    # Sub-menu mark: a small arrow pointing right, centred at (167, 187).
    triangle(sh, ((164, 183.5), (164, 190.5), (170.5, 187)), (226, 231, 240, 255))

    draw_cursors(sh)

    for s, t, rgb in PALETTE.values():
        sh.put(s, t, rgb + (255,))
    return sh


def draw_cursors(sh):
    """The mouse-cursor pictures (hover help draws them for cursor ids 3 and
    up; this program only ever asks for the system arrow). Each rectangle is
    (s0, t0, s1, t1), t from the bottom, as hover help cuts it."""
    ink, edge = (240, 244, 252, 255), (20, 24, 32, 255)

    def arrow(x0, y0, x1, y1, direction):
        """A fat arrow filling the box, pointing left, right, up or down."""
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        w, h = x1 - x0, y1 - y0
        for col, grow in ((edge, 1.0), (ink, 0.0)):
            if direction in ("left", "right"):
                sgn = -1 if direction == "left" else 1
                tip = cx + sgn * (w / 2 - 2 + grow)
                base = cx - sgn * (w / 2 - 2 + grow) * 0.1
                triangle(sh, ((tip, cy), (base, cy - h / 2 + 3 - grow), (base, cy + h / 2 - 3 + grow)), col)
                tail = cx - sgn * (w / 2 - 3 + grow)
                thick_line(sh, tail, cy, base, cy, h / 4 + 2 * grow, col)
            else:
                sgn = -1 if direction == "down" else 1
                tip = cy + sgn * (h / 2 - 2 + grow)
                base = cy - sgn * (h / 2 - 2 + grow) * 0.1
                triangle(sh, ((cx, tip), (cx - w / 2 + 3 - grow, base), (cx + w / 2 - 3 + grow, base)), col)
                tail = cy - sgn * (h / 2 - 3 + grow)
                thick_line(sh, cx, tail, cx, base, w / 4 + 2 * grow, col)

    # Pairs cut in halves: the left half points left, the right half right.
    for (s0, t0, s1, t1) in ((199, 328, 261, 357), (199, 291, 261, 327), (262, 310, 326, 357),
                             (262, 291, 326, 309)):
        mid = (s0 + s1) // 2
        arrow(s0, t0, mid, t1, "left")
        arrow(mid, t0, s1, t1, "right")
    # The tall pair: the lower half points down, the upper half up.
    arrow(487, 309, 506, 333, "down")
    arrow(487, 333, 506, 357, "up")
    # Round cursors: a ring, its pressed look a filled disc; a cross-hair;
    # a plain dot.
    for s0, t0 in ((328, 325), (328, 293)):
        disc(sh, s0 + 15, t0 + 15, 13, edge)
        disc(sh, s0 + 15, t0 + 15, 12, ink)
        disc(sh, s0 + 15, t0 + 15, 9, edge)
        disc(sh, s0 + 15 + 32, t0 + 15, 13, edge)
        disc(sh, s0 + 15 + 32, t0 + 15, 12, ink)
    for s0, t0 in ((168, 325),):
        thick_line(sh, s0 + 15, t0 + 2, s0 + 15, t0 + 28, 3.5, edge)
        thick_line(sh, s0 + 2, t0 + 15, s0 + 28, t0 + 15, 3.5, edge)
        thick_line(sh, s0 + 15, t0 + 3, s0 + 15, t0 + 27, 1.6, ink)
        thick_line(sh, s0 + 3, t0 + 15, s0 + 27, t0 + 15, 1.6, ink)
    disc(sh, 168 + 15, 293 + 15, 6, edge)
    disc(sh, 168 + 15, 293 + 15, 5, ink)


# ------------------------------------------------------- elements sheets

LANGUAGES = ["English", "French", "German", "Russian", "Italian", "Spanish"]
# Left edges of the button pictures (kinds 0..6) and the right edge of the
# last, per language: the bottom-bar table of the program.
CUTS = {
    "English": [0, 56, 145, 246, 357, 489, 605, 691],
    "French": [0, 91, 172, 284, 477, 695, 874, 958],
    "German": [0, 96, 181, 256, 422, 611, 762, 859],
    "Russian": [0, 75, 144, 211, 346, 422, 501, 616],
    "Italian": [0, 54, 212, 312, 480, 673, 840, 921],
    "Spanish": [0, 60, 156, 269, 421, 606, 789, 892],
}
# Kinds: quit, back, next, help (3), cancel (4), buy now, preferences.
LABELS = {
    "English": ["QUIT", "BACK", "NEXT", "HELP", "CANCEL", "BUY NOW", "PREFERENCES"],
    "French": ["QUITTER", "RETOUR", "SUIVANT", "AIDE", "ANNULER", "ACHETER", "PRÉFÉRENCES"],
    "German": ["BEENDEN", "ZURÜCK", "WEITER", "HILFE", "ABBRECHEN", "KAUFEN", "EINSTELLUNGEN"],
    "Russian": ["ВЫХОД", "НАЗАД", "ДАЛЕЕ", "СПРАВКА", "ОТМЕНА", "КУПИТЬ", "НАСТРОЙКИ"],
    "Italian": ["ESCI", "INDIETRO", "AVANTI", "AIUTO", "ANNULLA", "ACQUISTA", "PREFERENZE"],
    "Spanish": ["SALIR", "ATRÁS", "SIGUIENTE", "AYUDA", "CANCELAR", "COMPRAR", "PREFERENCIAS"],
}
STRIPS = ((0, (255, 242, 186, 255), 0),     # hover: warm white
          (23, (206, 216, 236, 255), -1),   # pressed: dimmer, one row lower
          (46, (234, 238, 248, 255), 0))    # normal (and disabled, at half alpha)


def draw_elements(language):
    sh = Sheet(1024, 128)
    cuts = CUTS[language]
    for kind, label in enumerate(LABELS[language]):
        left, right = cuts[kind], cuts[kind + 1]
        span = right - left
        tw = text_width(label)
        arrow = kind in (1, 2) and tw + 12 <= span
        total = tw + (10 if arrow else 0)
        x = left + (span - total) // 2
        for t0, colour, drop in STRIPS:
            base = t0 + 7 + drop
            tx = x + (10 if arrow and kind == 1 else 0)
            draw_text(sh, tx, base, label, colour)
            if arrow and kind == 1:
                triangle(sh, ((x + 6, base), (x + 6, base + 7), (x + 0.5, base + 3.5)), colour)
            elif arrow:
                ax = x + tw + 4
                triangle(sh, ((ax, base), (ax, base + 7), (ax + 5.5, base + 3.5)), colour)

    # Button frames behind the pictures: 13 disabled, 11 normal, 12 pressed.
    grad = lambda lo, hi, h: (lambda y: mixc(lo, hi, y / max(1, h - 1)))
    bar_strip(sh, 877, 96, 16, 16, 31, 27, 7, (70, 74, 84, 255), (110, 116, 128, 255))
    bar_strip(sh, 926, 96, 16, 16, 31, 27, 7, BUTTON_LOW, BUTTON_EDGE, shade=grad(BUTTON_LOW, BUTTON_TOP, 25))
    bar_strip(sh, 975, 96, 16, 16, 31, 27, 7, (44, 60, 96, 255), (190, 214, 255, 255),
              shade=grad((60, 80, 120, 255), (40, 54, 86, 255), 25))
    # The wizard's panels (type 23): translucent, so the background shows.
    nine_panel(sh, 982, 2, 41, 8, (22, 28, 40, 210), (120, 140, 180, 255))
    return sh


# ------------------------------------------------- background and map


def draw_background():
    """A dusk sky over low hills; every row of the sky is one colour, so the
    file stays small."""
    w = h = 1024
    sh = Sheet(w, h, (0, 0, 0, 255))
    low, high = (44, 62, 96), (14, 20, 40)
    rows = []
    for t in range(h):
        rows.append(bytes(int(c) for c in mixc(low, high, (t / (h - 1)) ** 0.8)) + b"\xff")
    for t in range(h):
        sh.px[4 * t * w:4 * (t + 1) * w] = rows[t] * w
    # Two ranges of hills near the bottom, repeating every 1024 columns.
    for layer, (base, amp, col) in enumerate(((150, 40, (26, 36, 52)), (90, 30, (18, 26, 38)))):
        for s in range(w):
            a = 2 * math.pi * s / w
            top = base + amp * (0.6 * math.sin(2 * a + layer) + 0.4 * math.sin(5 * a + 2 * layer))
            top_i = int(top)
            for t in range(0, top_i):
                sh.put(s, t, col + (255,))
            sh.blend(s, top_i, col + (255,), top - top_i)
    return sh


def draw_map():
    """A plain chart: sea, a grid every 30 degrees, the equator brighter."""
    w, h = 512, 256
    sh = Sheet(w, h, (24, 52, 92, 255))
    for s in range(w):
        for t in range(h):
            lon = s * 360 / w
            lat = t * 180 / h
            if s % (w // 12) == 0 or t % (h // 6) == 0:
                sh.put(s, t, (70, 110, 160, 255))
            if t == h // 2:
                sh.put(s, t, (120, 170, 220, 255))
            del lon, lat
    return sh


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Resources")
    os.makedirs(out, exist_ok=True)
    files = [("interface.png", draw_interface().png(4))]
    for lang in LANGUAGES:
        files.append(("elements_%s.png" % lang, draw_elements(lang).png(4)))
    files.append(("background.png", draw_background().png(3)))
    files.append(("map.png", draw_map().png(3)))
    for name, data in files:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
