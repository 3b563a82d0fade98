#!/usr/bin/env python3
"""Checks of the application icon files (Python standard library only).

    check_icons.py ico FILE.ico PNGDIR   the .ico directory: exactly the six images, 256 as PNG,
                                         the others 32-bit DIBs, all well formed, and each the
                                         same picture as PNGDIR/PRX472-<n>.png
    check_icons.py regen GENERATOR DIR   running the generator again gives the same pictures as
                                         the files kept in DIR (packaging/)

Exit status 0 when every check passes, 1 with one line per failure otherwise.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = {256, 128, 64, 48, 32, 16}
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

failures = []


def fail(msg):
    failures.append(msg)


def decode_png(data, what):
    """Returns (width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("%s: no PNG signature" % what)
    pos = 8
    ihdr = None
    idat = bytearray()
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("%s: truncated chunk header" % what)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise ValueError("%s: truncated %r chunk" % (what, kind))
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("%s: bad CRC in %r chunk" % (what, kind))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if ihdr is None:
        raise ValueError("%s: no IHDR" % what)
    width, height, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("%s: not 8-bit RGBA non-interlaced (depth %d, colour type %d, interlace %d)"
                         % (what, depth, colour, interlace))
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise ValueError("%s: image data is %d bytes, expected %d"
                         % (what, len(raw), height * (stride + 1)))
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 0:
                pass
            elif ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            else:
                raise ValueError("%s: unknown filter %d" % (what, ftype))
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def decode_dib(data, size, what):
    """Returns the rows (top first) of RGBA bytes of a 32-bit icon DIB of size x size."""
    if len(data) < 40:
        raise ValueError("%s: shorter than a BITMAPINFOHEADER" % what)
    (hsize, width, height, planes, bpp, compression, image_size,
     _, _, used, _) = struct.unpack("<IiiHHIIiiII", data[:40])
    if hsize != 40:
        raise ValueError("%s: header size %d, expected 40" % (what, hsize))
    if width != size or height != 2 * size:
        raise ValueError("%s: DIB is %dx%d, expected %dx%d (height doubled for the mask)"
                         % (what, width, height, size, 2 * size))
    if planes != 1:
        raise ValueError("%s: %d planes, expected 1" % (what, planes))
    if bpp != 32:
        raise ValueError("%s: %d bits per pixel, expected 32" % (what, bpp))
    if compression != 0:
        raise ValueError("%s: compression %d, expected BI_RGB (0)" % (what, compression))
    if used != 0:
        raise ValueError("%s: has a colour table (%d entries)" % (what, used))
    xor_len = size * size * 4
    mask_len = ((size + 31) // 32) * 4 * size
    if len(data) != 40 + xor_len + mask_len:
        raise ValueError("%s: %d bytes, expected %d (header, BGRA pixels, AND mask)"
                         % (what, len(data), 40 + xor_len + mask_len))
    # Writers disagree on whether biSizeImage counts the mask; readers ignore it for BI_RGB.
    if image_size not in (0, xor_len, xor_len + mask_len):
        raise ValueError("%s: biSizeImage %d, expected %d" % (what, image_size, xor_len + mask_len))
    rows = []
    mask_stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        src = data[40 + y * size * 4:40 + (y + 1) * size * 4]
        mask = data[40 + xor_len + y * mask_stride:40 + xor_len + (y + 1) * mask_stride]
        out = bytearray()
        for x in range(size):
            b, g, r, a = src[x * 4:x * 4 + 4]
            masked = bool(mask[x // 8] & (0x80 >> (x % 8)))
            if masked != (a == 0):
                raise ValueError("%s: AND mask disagrees with alpha at (%d, %d)"
                                 % (what, x, size - 1 - y))
            out += bytes((r, g, b, a))
        rows.append(bytes(out))
    return rows


def read_ico(path):
    """Returns {size: (kind, rows)} for the images of an .ico file, recording failures."""
    with open(path, "rb") as f:
        data = f.read()
    images = {}
    if len(data) < 6:
        fail("%s: shorter than an ICONDIR" % path)
        return images
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        fail("%s: ICONDIR reserved %d, type %d; expected 0 and 1 (icon)" % (path, reserved, kind))
    if count != len(SIZES):
        fail("%s: %d images, expected %d" % (path, count, len(SIZES)))
    if len(data) < 6 + 16 * count:
        fail("%s: directory of %d entries does not fit in the file" % (path, count))
        return images
    spans = []
    for i in range(count):
        w, h, colours, res, planes, bpp, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w = w or 256
        h = h or 256
        what = "%s entry %d (%dx%d)" % (path, i, w, h)
        if w != h or w not in SIZES:
            fail("%s: size not one of %s" % (what, sorted(SIZES)))
            continue
        if w in images:
            fail("%s: a second image of this size" % what)
            continue
        if colours != 0 or res != 0:
            fail("%s: colour count %d and reserved %d, expected 0 and 0" % (what, colours, res))
        if planes not in (0, 1):
            fail("%s: %d planes" % (what, planes))
        if bpp != 32:
            fail("%s: directory says %d bits per pixel, expected 32" % (what, bpp))
        if offset < 6 + 16 * count or offset + length > len(data):
            fail("%s: data at %d, %d bytes, outside the file of %d bytes"
                 % (what, offset, length, len(data)))
            continue
        spans.append((offset, offset + length, what))
        body = data[offset:offset + length]
        try:
            if body.startswith(PNG_SIGNATURE):
                pw, ph, rows = decode_png(body, what)
                if (pw, ph) != (w, h):
                    fail("%s: PNG is %dx%d" % (what, pw, ph))
                images[w] = ("png", rows)
            else:
                images[w] = ("dib", decode_dib(body, w, what))
        except (ValueError, zlib.error) as e:
            fail(str(e))
    spans.sort()
    for (a0, a1, wa), (b0, b1, wb) in zip(spans, spans[1:]):
        if b0 < a1:
            fail("%s and %s overlap" % (wa, wb))
    missing = SIZES - set(images)
    if missing:
        fail("%s: no image of size %s" % (path, ", ".join(str(s) for s in sorted(missing))))
    if 256 in images and images[256][0] != "png":
        fail("%s: the 256x256 image is not stored as PNG" % path)
    return images


def visible_pixels(rows):
    return sum(1 for row in rows for i in range(3, len(row), 4) if row[i] != 0)


def check_ico(path, pngdir):
    images = read_ico(path)
    for size, (kind, rows) in sorted(images.items()):
        # Most of the picture is opaque: a blank or nearly empty image is a broken one.
        if visible_pixels(rows) < size * size // 2:
            fail("%s: the %dx%d image is mostly transparent" % (path, size, size))
        png_path = os.path.join(pngdir, "PRX472-%d.png" % size)
        try:
            with open(png_path, "rb") as f:
                pw, ph, prows = decode_png(f.read(), png_path)
        except (OSError, ValueError, zlib.error) as e:
            fail(str(e))
            continue
        if (pw, ph) != (size, size):
            fail("%s: %dx%d, expected %dx%d" % (png_path, pw, ph, size, size))
        elif prows != rows:
            fail("%s and the %dx%d image in %s are different pictures" % (png_path, size, size, path))


def check_regen(generator, kept):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, generator, out], check=True)
        fresh = read_ico(os.path.join(out, "windows", "PRX472.ico"))
        old = read_ico(os.path.join(kept, "windows", "PRX472.ico"))
        for size in sorted(SIZES):
            if size in fresh and size in old and fresh[size] != old[size]:
                fail("PRX472.ico: the %dx%d image differs from a fresh run of %s"
                     % (size, size, generator))
            a = os.path.join(out, "icons", "PRX472-%d.png" % size)
            b = os.path.join(kept, "icons", "PRX472-%d.png" % size)
            try:
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    if decode_png(fa.read(), a) != decode_png(fb.read(), b):
                        fail("%s differs from a fresh run of %s" % (b, generator))
            except (OSError, ValueError, zlib.error) as e:
                fail(str(e))


def main(argv):
    if len(argv) == 4 and argv[1] == "ico":
        check_ico(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "regen":
        check_regen(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for msg in failures:
        print("FAIL:", msg)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
