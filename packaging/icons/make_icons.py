#!/usr/bin/env python3
"""Draws the PRX472 application icon and writes every file made from it.

The picture: a sheet of paper with a blue header row and a three-by-three grid of cells, and a
large orange comma in front of it. It is drawn separately at each size, with the grid lines put
on whole pixels, so that the small sizes stay sharp instead of being a blurred copy of the big one.

Only the Python standard library is used (zlib for PNG). The output is byte-for-byte the same on
every run, so the generated files can be kept in the repository and checked against a fresh run.

    make_icons.py [OUTDIR]

writes, into OUTDIR (default: the folder of this script's parent, i.e. packaging/):
    icons/PRX472-<n>.png    for n in 16, 32, 48, 64, 128, 256   (hicolor theme, Qt resource)
    windows/PRX472.ico      256 as PNG, the others as 32-bit BMP (DIB) entries
"""

import math
import os
import struct
import sys
import zlib

SIZES = (256, 128, 64, 48, 32, 16)   # order of the entries in the .ico file

# Colours (r, g, b).
BORDER = (0x24, 0x3B, 0x5E)    # dark slate blue: sheet outline and grid lines
PAPER = (0xFF, 0xFF, 0xFF)
HEADER = (0x3C, 0x78, 0xC8)    # header row
ALT_ROW = (0xE6, 0xEE, 0xF8)   # every other body row
COMMA = (0xE8, 0x5D, 0x0C)     # orange
HALO = (0xFF, 0xFF, 0xFF)      # thin outline around the comma, so it stands off the grid


# ---------------------------------------------------------------------------------------------
# Rasteriser: polygons filled by the non-zero winding rule, with exact horizontal coverage and
# SS sub-rows per pixel row.

def coverage(polys, size, ss=16):
    """Returns a list of size*size floats in [0, 1]: how much of each pixel the union of the
    polygons covers. Each polygon is a list of (x, y) points in pixel units, y downwards."""
    cov = [0.0] * (size * size)
    edges = []
    for poly in polys:
        n = len(poly)
        for i in range(n):
            x0, y0 = poly[i]
            x1, y1 = poly[(i + 1) % n]
            if y0 == y1:
                continue
            wind = 1 if y1 > y0 else -1
            if y0 > y1:
                x0, y0, x1, y1 = x1, y1, x0, y0
            edges.append((y0, y1, x0, (x1 - x0) / (y1 - y0), wind))
    w = 1.0 / ss
    for row in range(size):
        base = row * size
        for k in range(ss):
            y = row + (k + 0.5) / ss
            xs = []
            for (y0, y1, x0, slope, wind) in edges:
                if y0 <= y < y1:
                    xs.append((x0 + (y - y0) * slope, wind))
            if not xs:
                continue
            xs.sort()
            winding = 0
            start = 0.0
            for x, wind in xs:
                before = winding
                winding += wind
                if before == 0 and winding != 0:
                    start = x
                elif before != 0 and winding == 0:
                    _add_span(cov, base, size, start, x, w)
    return [min(c, 1.0) for c in cov]


def _add_span(cov, base, size, a, b, w):
    a = max(a, 0.0)
    b = min(b, float(size))
    if b <= a:
        return
    ia, ib = int(a), int(b)
    if ia == ib:
        cov[base + ia] += (b - a) * w
        return
    cov[base + ia] += (ia + 1 - a) * w
    for i in range(ia + 1, min(ib, size)):
        cov[base + i] += w
    if ib < size:
        cov[base + ib] += (b - ib) * w


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def rounded_rect(x0, y0, x1, y1, r, steps=12):
    if r <= 0:
        return rect(x0, y0, x1, y1)
    pts = []
    for cx, cy, a0 in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0),
                       (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(steps + 1):
            a = math.radians(a0 + 90.0 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def circle(cx, cy, r, steps=64):
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def bezier(p0, p1, p2, steps=24):
    out = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        out.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                    u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))
    return out


def comma_shape(cx, cy, r, grow=0.0):
    """A comma: a round dot of radius r at (cx, cy) with a curved tail that leaves it on the
    right and ends in a point below and to the left. grow widens the whole shape by that many
    pixels (for the halo behind it)."""
    rr = r + grow
    dot = circle(cx, cy, rr)
    tip = (cx - 0.55 * r - 0.7 * grow, cy + 2.05 * r + 0.9 * grow)
    outer = bezier((cx + rr, cy - 0.1 * r), (cx + 1.05 * r + grow, cy + 1.45 * r + 0.5 * grow), tip)
    inner = bezier(tip, (cx + 0.35 * r - 0.3 * grow, cy + 1.35 * r - 0.2 * grow),
                   (cx - 0.15 * r, cy + 0.6 * r))
    tail = outer + inner[1:]
    # The dot is drawn counter-clockwise-in-screen; make the tail wind the same way.
    if _area(tail) * _area(dot) < 0:
        tail.reverse()
    return [dot, tail]


def _area(poly):
    a = 0.0
    for i in range(len(poly)):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % len(poly)]
        a += x0 * y1 - x1 * y0
    return a / 2


# Hand-set commas: size -> (left, top, rows of the comma, '#' = set).
PIXEL_COMMAS = {
    16: (8, 5, (".##.",
                "####",
                "####",
                ".###",
                "..##",
                "..#.",
                ".#..")),
}


def pixel_comma(size, left, top, rows):
    """The hand-set comma as one square polygon per pixel, and its one-pixel halo (the pixels
    next to it, sideways or up and down)."""
    on = {(left + x, top + y) for y, line in enumerate(rows) for x, c in enumerate(line) if c == "#"}
    ring = {(x + dx, y + dy) for (x, y) in on for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))}
    ring = {p for p in ring if 0 <= p[0] < size and 0 <= p[1] < size} - on
    return ([rect(x, y, x + 1, y + 1) for (x, y) in sorted(on)],
            [rect(x, y, x + 1, y + 1) for (x, y) in sorted(ring | on)])


# ---------------------------------------------------------------------------------------------
# The picture at one size.

def draw(size):
    """Returns the picture as a list of size*size (r, g, b, a) tuples, rows from the top."""
    s = size
    pad = 0 if s <= 16 else round(s / 32)            # transparent margin round the sheet
    bw = max(1, round(s / 24))                        # outline and grid-line width
    x0, y0, x1, y1 = pad, pad, s - pad, s - pad
    radius = 0 if s <= 16 else s / 16

    inner_x0, inner_y0, inner_x1, inner_y1 = x0 + bw, y0 + bw, x1 - bw, y1 - bw
    inner_w = inner_x1 - inner_x0
    inner_h = inner_y1 - inner_y0
    # Three columns and four rows (one header, three body rows), lines on whole pixels.
    col_w = (inner_w - 2 * bw) / 3
    cols = [inner_x0 + round(i * (col_w + bw) - bw) for i in range(1, 3)]
    header_h = max(3, round(inner_h * 0.22))
    body_y0 = inner_y0 + header_h + bw
    row_h = (inner_y1 - body_y0 - 2 * bw) / 3
    rows = [body_y0 + round(i * (row_h + bw) - bw) for i in range(1, 3)]

    layers = []
    layers.append((BORDER, [rounded_rect(x0, y0, x1, y1, radius)]))
    layers.append((PAPER, [rounded_rect(inner_x0, inner_y0, inner_x1, inner_y1,
                                        max(0.0, radius - bw))]))
    layers.append((HEADER, [rounded_rect(inner_x0, inner_y0, inner_x1, inner_y0 + header_h + 2 * radius,
                                         max(0.0, radius - bw))]))
    # Paper again below the header, to square off the header's lower corners.
    layers.append((PAPER, [rect(inner_x0, inner_y0 + header_h, inner_x1, inner_y1 - radius)]))
    # Shade the middle body row.
    layers.append((ALT_ROW, [rect(inner_x0, rows[0] - 0 + bw, inner_x1, rows[1])]))
    lines = [rect(inner_x0, inner_y0 + header_h, inner_x1, inner_y0 + header_h + bw)]
    lines += [rect(inner_x0, y, inner_x1, y + bw) for y in rows]
    lines += [rect(x, inner_y0 + header_h, x + bw, inner_y1) for x in cols]
    layers.append((BORDER, lines))

    # The comma: big, in the lower right, over the grid. At 16 pixels a drawn curve is only a
    # blur, so there it is set pixel by pixel.
    if s in PIXEL_COMMAS:
        dot, halo = pixel_comma(s, *PIXEL_COMMAS[s])
        layers.append((HALO, halo))
        layers.append((COMMA, dot))
    else:
        r = s * 0.16
        cx = s * 0.62
        cy = s * 0.50
        halo = max(1.0, s / 32)
        layers.append((HALO, comma_shape(cx, cy, r, grow=halo)))
        layers.append((COMMA, comma_shape(cx, cy, r)))

    # Composite, straight (non-premultiplied) alpha, from a transparent background.
    px = [(0.0, 0.0, 0.0, 0.0)] * (s * s)
    for colour, polys in layers:
        cov = coverage(polys, s)
        cr, cg, cb = (c / 255.0 for c in colour)
        out = []
        for (r0, g0, b0, a0), c in zip(px, cov):
            if c <= 0.0:
                out.append((r0, g0, b0, a0))
                continue
            a = c + a0 * (1 - c)
            out.append(((cr * c + r0 * a0 * (1 - c)) / a,
                        (cg * c + g0 * a0 * (1 - c)) / a,
                        (cb * c + b0 * a0 * (1 - c)) / a, a))
        px = out
    return [tuple(int(round(v * 255)) for v in p) if p[3] > 0 else (0, 0, 0, 0) for p in px]


# ---------------------------------------------------------------------------------------------
# File formats.

def png_bytes(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = bytearray()
    for y in range(size):
        raw.append(0)   # filter: none
        for r, g, b, a in pixels[y * size:(y + 1) * size]:
            raw += bytes((r, g, b, a))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def dib_bytes(size, pixels):
    """A 32-bit icon image: BITMAPINFOHEADER (height doubled for the mask), the BGRA rows bottom
    up, then the 1-bit AND mask (set where the pixel is fully transparent), rows padded to 4
    bytes."""
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        for r, g, b, a in pixels[y * size:(y + 1) * size]:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(size):
            if pixels[y * size + x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def ico_bytes(images):
    """images: list of (size, data, bpp) in directory order."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data, bpp in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for _, data, _ in images:
        out += data
    return bytes(out)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.dirname(here)
    os.makedirs(os.path.join(outdir, "icons"), exist_ok=True)
    os.makedirs(os.path.join(outdir, "windows"), exist_ok=True)
    entries = []
    for size in SIZES:
        pixels = draw(size)
        png = png_bytes(size, pixels)
        with open(os.path.join(outdir, "icons", "PRX472-%d.png" % size), "wb") as f:
            f.write(png)
        entries.append((size, png if size >= 256 else dib_bytes(size, pixels), 32))
    with open(os.path.join(outdir, "windows", "PRX472.ico"), "wb") as f:
        f.write(ico_bytes(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
