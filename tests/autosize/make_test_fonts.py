#!/usr/bin/env python3
"""Writes small TrueType fonts whose layout tables hold what the column fit must not miss.

    make_test_fonts.py OUTDIR

Every font maps the printable ASCII characters to plain box glyphs of varied advances
(1000 units to the em) and adds the glyphs and lookups of its own:

  prx-harf.ttf        family "PRX Harf": 'x' after 'a' becomes a wide glyph, under the feature
                      tag 'Harf', which the shaper applies by itself and no font names for a
                      purpose.
  prx-script-kern.ttf family "PRX Script Kern": the pair '1' '.' is kerned under the Latin
                      script only, so that it kerns inside a Latin text and not alone.
  prx-space-chain.ttf family "PRX Space Chain": 'x' after 'e' and a space becomes wide (a
                      rule that reads across a space), 'f' 'i' is a ligature, 'A' 'V' is
                      kerned.
  prx-space-kern.ttf  family "PRX Space Kern": the space is kerned with 'A' after it and with
                      'y' before it.

Only the standard library is used; the same arguments always give the same bytes.
"""
import math
import os
import struct
import sys

UPEM = 1000
CHARS = list(range(0x20, 0x7F))


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def checksum(data):
    data = pad4(data)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def u16s(values):
    return b"".join(struct.pack(">H", v & 0xFFFF) for v in values)


def box_glyph(advance):
    # One closed rectangle, four on-curve points.
    width = max(advance - 100, 10)
    return (struct.pack(">hhhhh", 1, 50, 0, 50 + width, 600) + u16s([3, 0]) + bytes([1] * 4)
            + struct.pack(">hhhh", 50, width, 0, -width) + struct.pack(">hhhh", 0, 0, 600, 0))


def font_file(family, advances, gsub=None, gpos=None):
    """advances: one per glyph, glyph 0 .notdef, then the ASCII characters, then extras."""
    count = len(advances)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0x000B, UPEM,
                       0, 0, 0, -200, 3000, 800, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, max(advances), 0, 0, 3000,
                       1, 0, 0, 0, 0, 0, 0, 0, count)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, count, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = b"".join(struct.pack(">Hh", a, 0) for a in advances)
    glyf, loca = b"", [0]
    for gid, advance in enumerate(advances):
        empty = gid == 0 or (gid <= len(CHARS) and CHARS[gid - 1] == 0x20)
        glyf += b"" if empty else box_glyph(advance)
        loca.append(len(glyf))
    # cmap: format 4, one segment per character and the closing one.
    segments = [(c, i + 1) for i, c in enumerate(CHARS)] + [(0xFFFF, None)]
    n = len(segments)
    selector = int(math.log2(n))
    search = 2 * 2 ** selector
    ends = u16s([c for c, _ in segments])
    starts = u16s([c for c, _ in segments])
    deltas = u16s([(g - c) if g is not None else 1 for c, g in segments])
    sub = ends + b"\0\0" + starts + deltas + u16s([0] * n)
    sub = u16s([4, 14 + len(sub), 0, 2 * n, search, selector, 2 * n - search]) + sub
    cmap = u16s([0, 1, 3, 1]) + struct.pack(">I", 12) + sub
    records, strings = b"", b""
    for name_id, text in [(1, family), (2, "Regular"), (3, family + " 1.0"), (4, family),
                          (6, family.replace(" ", ""))]:
        encoded = text.encode("utf-16-be")
        records += u16s([3, 1, 0x409, name_id, len(encoded), len(strings)])
        strings += encoded
    name = u16s([0, 5, 6 + 12 * 5]) + records + strings
    os2 = (struct.pack(">HhHHHhhhhhhhhhhh", 4, 500, 400, 5, 0, 650, 700, 0, 140, 650, 700, 0,
                       480, 50, 250, 0)
           + bytes(10) + struct.pack(">IIII", 1, 0, 0, 0) + b"PRX "
           + struct.pack(">HHHhhhHHII", 0x40, CHARS[0], CHARS[-1], 800, -200, 0, 800, 200, 1, 0)
           + struct.pack(">hhHHH", 500, 700, 0, 32, 3))
    post = struct.pack(">IihhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {b"head": head, b"hhea": hhea, b"maxp": maxp, b"hmtx": hmtx, b"glyf": glyf,
              b"loca": u16s([o // 2 for o in loca]), b"cmap": cmap, b"name": name,
              b"OS/2": os2, b"post": post}
    if gsub:
        tables[b"GSUB"] = gsub
    if gpos:
        tables[b"GPOS"] = gpos
    tags = sorted(tables)
    selector = int(math.log2(len(tags)))
    search = 16 * 2 ** selector
    out = struct.pack(">IHHHH", 0x10000, len(tags), search, selector, 16 * len(tags) - search)
    offset, body = 12 + 16 * len(tags), b""
    for tag in tags:
        data = tables[tag]
        out += tag + struct.pack(">III", checksum(data), offset + len(body), len(data))
        body += pad4(data)
    return out + body


def layout_table(scripts, lookups):
    """scripts: {script tag: [(feature tag, [lookup index, ...]), ...]} (the default language
    of each script uses all its features); lookups: [(type, flags, [subtable bytes, ...])]."""
    features = [f for tag in sorted(scripts) for f in scripts[tag]]
    script_list, body = u16s([len(scripts)]), b""
    base = 2 + 6 * len(scripts)
    first = 0
    for tag in sorted(scripts):
        own = list(range(first, first + len(scripts[tag])))
        first += len(own)
        script_list += tag.encode() + u16s([base + len(body)])
        body += u16s([4, 0]) + u16s([0, 0xFFFF, len(own)] + own)
    script_list += body
    feature_list, body = u16s([len(features)]), b""
    base = 2 + 6 * len(features)
    for tag, indexes in features:
        feature_list += tag.encode() + u16s([base + len(body)])
        body += u16s([0, len(indexes)] + indexes)
    feature_list += body
    lookup_list, body = u16s([len(lookups)]), b""
    base = 2 + 2 * len(lookups)
    for kind, flags, subtables in lookups:
        lookup_list += u16s([base + len(body)])
        header = 6 + 2 * len(subtables)
        offsets, data = [], b""
        for subtable in subtables:
            offsets.append(header + len(data))
            data += subtable
        body += u16s([kind, flags, len(subtables)] + offsets) + data
    lookup_list += body
    return (struct.pack(">IHHH", 0x10000, 10, 10 + len(script_list),
                        10 + len(script_list) + len(feature_list))
            + script_list + feature_list + lookup_list)


def coverage(glyphs):
    return u16s([1, len(glyphs)] + glyphs)


def single_substitution(source, target):
    return u16s([2, 6 + 2 * len(target), len(target)] + target) + coverage(source)


def ligature(first, rest, result):
    # One ligature set for `first`: first + rest -> result.
    cov = coverage([first])
    ligature_table = u16s([result, len(rest) + 1] + rest)
    lig_set = u16s([1, 4]) + ligature_table
    return u16s([1, 8, 1, 8 + len(cov)]) + cov + lig_set


def chain_context(backtrack, inputs, lookahead, nested_lookup):
    """Format 3: each position one glyph; the nested lookup applies at the first input."""
    count = 2 + 2 + 2 * len(backtrack) + 2 + 2 * len(inputs) + 2 + 2 * len(lookahead) + 2 + 4
    covs, offsets = b"", []
    for glyph in backtrack + inputs + lookahead:
        offsets.append(count + len(covs))
        covs += coverage([glyph])
    nb, ni = len(backtrack), len(inputs)
    out = u16s([3, nb] + offsets[:nb][::-1] + [ni] + offsets[nb:nb + ni]
               + [len(lookahead)] + offsets[nb + ni:] + [1, 0, nested_lookup])
    return out + covs


def pair_kerning(first, second, value):
    cov = coverage([first])
    pair_set = u16s([1, second, value])
    return u16s([1, 12, 4, 0, 1, 12 + len(cov)]) + cov + pair_set


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    gid = {chr(c): i + 1 for i, c in enumerate(CHARS)}
    plain = [500] + [400 + 10 * (c % 13) for c in CHARS]
    wide = len(plain)  # the first extra glyph

    harf = layout_table({"DFLT": [("Harf", [0])], "latn": [("Harf", [0])]},
                        [(6, 0, [chain_context([gid["a"]], [gid["x"]], [], 1)]),
                         (1, 0, [single_substitution([gid["x"]], [wide])])])
    fonts = {"prx-harf.ttf": font_file("PRX Harf", plain + [2000], gsub=harf)}

    script_kern = layout_table({"DFLT": [("kern", [])], "latn": [("kern", [0])]},
                               [(2, 0, [pair_kerning(gid["1"], gid["."], -300)])])
    fonts["prx-script-kern.ttf"] = font_file("PRX Script Kern", plain, gpos=script_kern)

    fi = wide + 1
    space_gsub = layout_table(
        {"DFLT": [("calt", [0]), ("liga", [2])], "latn": [("calt", [0]), ("liga", [2])]},
        [(6, 0, [chain_context([gid["e"], gid[" "]], [gid["x"]], [], 1)]),
         (1, 0, [single_substitution([gid["x"]], [wide])]),
         (4, 0, [ligature(gid["f"], [gid["i"]], fi)])])
    space_gpos = layout_table({"DFLT": [("kern", [0])], "latn": [("kern", [0])]},
                              [(2, 0, [pair_kerning(gid["A"], gid["V"], -120)])])
    fonts["prx-space-chain.ttf"] = font_file("PRX Space Chain", plain + [2000, 700],
                                             gsub=space_gsub, gpos=space_gpos)
    space_kern = layout_table({"DFLT": [("kern", [0])], "latn": [("kern", [0])]},
                              [(2, 0, [pair_kerning(gid[" "], gid["A"], -200),
                                       pair_kerning(gid["y"], gid[" "], -150)])])
    fonts["prx-space-kern.ttf"] = font_file("PRX Space Kern", plain, gpos=space_kern)
    for file_name, data in fonts.items():
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
