#!/usr/bin/env python3
"""Checks of the Windows resources (Python standard library only).

    check_windows_resources.py manifest FILE.manifest
        the manifest asks for Common Controls 6 and the asInvoker execution level
    check_windows_resources.py rc WINDRES FILE.rc INCLUDEDIR...
        compiles the resource script with GNU windres (the host's cpp as preprocessor) to a .res
        file and checks what it holds: one icon group of the six images (256 as PNG, all 32 bits
        per pixel), the manifest as resource 1 of type RT_MANIFEST, and the version block with
        the version numbers passed in
    check_windows_resources.py pe FILE.exe MAJOR.MINOR.PATCH
        the same checks on the resources linked into a Windows executable, read from its
        resource section, with the version numbers given
    check_windows_resources.py imports FILE.exe...
        lists the DLLs each executable imports; fails when one is a DLL of the compiler
        (libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll, ...), which a static link
        leaves out

Exit status 0 when every check passes, 1 with one line per failure otherwise.
"""

import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SIZES = {256, 128, 64, 48, 32, 16}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
TEST_VERSION = (4, 5, 6)

failures = []


def fail(msg):
    failures.append(msg)


def check_manifest_text(text, what):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        fail("%s: not well-formed XML: %s" % (what, e))
        return
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        fail("%s: root is %s, expected an asm.v1 assembly, manifestVersion 1.0" % (what, root.tag))
    comctl = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
              if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if len(comctl) != 1:
        fail("%s: %d dependencies on Microsoft.Windows.Common-Controls, expected 1"
             % (what, len(comctl)))
    else:
        a = comctl[0]
        expected = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df",
                    "processorArchitecture": "*", "language": "*"}
        for key, value in expected.items():
            if (a.get(key) or "").lower() != value.lower():
                fail("%s: Common-Controls %s is %r, expected %r" % (what, key, a.get(key), value))
        parents = {c: p for p in root.iter() for c in p}
        if parents.get(a) is None or parents[a].tag != ASM_V1 + "dependentAssembly" \
                or parents.get(parents[a]) is None \
                or parents[parents[a]].tag != ASM_V1 + "dependency":
            fail("%s: Common-Controls is not inside dependency/dependentAssembly" % what)
    levels = []
    for trust in root.iter():
        if trust.tag.endswith("}trustInfo"):
            levels += [e for e in trust.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if len(levels) != 1:
        fail("%s: %d requestedExecutionLevel elements inside trustInfo, expected 1"
             % (what, len(levels)))
    else:
        if not levels[0].tag.startswith(ASM_V3) and not levels[0].tag.startswith(ASM_V1):
            fail("%s: requestedExecutionLevel in namespace %s" % (what, levels[0].tag))
        if levels[0].get("level") != "asInvoker":
            fail("%s: execution level %r, expected 'asInvoker'" % (what, levels[0].get("level")))
        if levels[0].get("uiAccess", "false") != "false":
            fail("%s: uiAccess %r, expected 'false'" % (what, levels[0].get("uiAccess")))


def read_id(data, pos):
    """A resource type or name in a .res header: 0xFFFF and a number, or a UTF-16 string."""
    first, = struct.unpack("<H", data[pos:pos + 2])
    if first == 0xFFFF:
        return struct.unpack("<H", data[pos + 2:pos + 4])[0], pos + 4
    end = pos
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    """Returns a list of (type, name, language, bytes) of a 32-bit .res file."""
    out = []
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack("<II", data[pos:pos + 8])
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        _, _, lang, _, _ = struct.unpack("<IHHII", data[p:p + 16])
        body = data[pos + header:pos + header + size]
        if len(body) != size:
            raise ValueError("truncated resource %r/%r" % (rtype, name))
        if not (rtype == 0 and size == 0):   # the empty first entry
            out.append((rtype, name, lang, body))
        pos = (pos + header + size + 3) & ~3
    return out


def check_res(resources, version=TEST_VERSION):
    icons = {name: body for rtype, name, _, body in resources if rtype == RT_ICON}
    groups = [(name, body) for rtype, name, _, body in resources if rtype == RT_GROUP_ICON]
    if len(groups) != 1:
        fail("%d icon groups, expected 1" % len(groups))
    for name, body in groups[:1]:
        reserved, kind, count = struct.unpack("<HHH", body[:6])
        if (reserved, kind) != (0, 1):
            fail("icon group %r: header %d, %d; expected 0, 1" % (name, reserved, kind))
        if count != 6 or len(body) != 6 + 14 * count:
            fail("icon group %r: %d entries in %d bytes, expected 6" % (name, count, len(body)))
        seen = set()
        for i in range(min(count, (len(body) - 6) // 14)):
            w, h, colours, _, planes, bpp, length, icon_id = struct.unpack(
                "<BBBBHHIH", body[6 + 14 * i:20 + 14 * i])
            w, h = w or 256, h or 256
            what = "icon group entry %dx%d" % (w, h)
            if w != h or w not in SIZES or w in seen:
                fail("%s: unexpected or repeated size" % what)
                continue
            seen.add(w)
            if bpp != 32 or colours != 0:
                fail("%s: %d bits per pixel, %d colours; expected 32 and 0" % (what, bpp, colours))
            if planes not in (0, 1):
                fail("%s: %d planes" % (what, planes))
            image = icons.get(icon_id)
            if image is None:
                fail("%s: no RT_ICON %d" % (what, icon_id))
                continue
            if len(image) != length:
                fail("%s: says %d bytes, RT_ICON %d has %d" % (what, length, icon_id, len(image)))
            is_png = image.startswith(b"\x89PNG\r\n\x1a\n")
            if w == 256 and not is_png:
                fail("%s: not stored as PNG" % what)
            if w != 256:
                if is_png:
                    fail("%s: stored as PNG, expected a DIB" % what)
                else:
                    hsize, dw, dh, _, dbpp = struct.unpack("<IiiHH", image[:16])
                    if (hsize, dw, dh, dbpp) != (40, w, 2 * w, 32):
                        fail("%s: DIB header %d, %dx%d, %d bpp; expected 40, %dx%d, 32 bpp"
                             % (what, hsize, dw, dh, dbpp, w, 2 * w))
        if seen != SIZES:
            fail("icon group: sizes %s, expected %s" % (sorted(seen), sorted(SIZES)))
    if len(icons) != 6:
        fail("%d RT_ICON images, expected 6" % len(icons))

    manifests = [(name, body) for rtype, name, _, body in resources if rtype == RT_MANIFEST]
    if [name for name, _ in manifests] != [1]:
        fail("manifest resources %r, expected exactly one with id 1 "
             "(CREATEPROCESS_MANIFEST_RESOURCE_ID)" % [name for name, _ in manifests])
    for _, body in manifests[:1]:
        check_manifest_text(body, "manifest resource")

    versions = [body for rtype, name, _, body in resources if rtype == RT_VERSION and name == 1]
    if len(versions) != 1:
        fail("%d version blocks with id 1, expected 1" % len(versions))
    for body in versions[:1]:
        at = body.find(struct.pack("<I", 0xFEEF04BD))
        if at < 0:
            fail("version block: no VS_FIXEDFILEINFO")
        else:
            _, _, ms, ls = struct.unpack("<IIII", body[at:at + 16])
            major, minor, patch = version
            if (ms, ls) != ((major << 16) | minor, patch << 16):
                fail("version block: file version %d.%d.%d.%d, expected %d.%d.%d.0"
                     % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF, major, minor, patch))
        text = "%d.%d.%d" % version
        for key in ("FileVersion", "ProductVersion", "ProductName", "OriginalFilename"):
            if key.encode("utf-16-le") not in body:
                fail("version block: no %s" % key)
        if text.encode("utf-16-le") not in body:
            fail("version block: no version text %r" % text)


def compile_rc(windres, rc, includes):
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "out.res")
        cmd = [windres, "--preprocessor=cpp", "--preprocessor-arg=-xc",
               "--preprocessor-arg=-DRC_INVOKED", "--preprocessor-arg=-D_WIN32"]
        cmd += ["-I" + d for d in includes]
        cmd += ["-DPRX472_VERSION_MAJOR=%d" % TEST_VERSION[0],
                "-DPRX472_VERSION_MINOR=%d" % TEST_VERSION[1],
                "-DPRX472_VERSION_PATCH=%d" % TEST_VERSION[2],
                "-O", "res", "-i", rc, "-o", res]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0 or done.stderr.strip():
            fail("windres failed (%d): %s" % (done.returncode, done.stderr.strip()))
            return None
        with open(res, "rb") as f:
            return f.read()


class PE:
    """The parts of a 64-bit PE file that the checks need: its sections and data directories."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        at, = struct.unpack_from("<I", data, 0x3C)
        if data[at:at + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, at + 4)
        optional = at + 24
        magic, = struct.unpack_from("<H", data, optional)
        if magic != 0x20B:
            raise ValueError("not a PE32+ file (optional header magic %#x)" % magic)
        count, = struct.unpack_from("<I", data, optional + 108)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(min(count, 16))]
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, rva, max(vsize, raw_size), raw_at, raw_size))

    def offset(self, rva):
        for _, start, size, raw_at, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw_at + rva - start
        raise ValueError("address %#x is in no section" % rva)

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii", "replace")

    def imports(self):
        rva, size = self.directories[1] if len(self.directories) > 1 else (0, 0)
        names = []
        if rva == 0:
            return names
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if (lookup, name, first) == (0, 0, 0):
                return names
            names.append(self.c_string(name))
            at += 20

    def resources(self):
        """Returns a list of (type, name, language, bytes), as read_res does for a .res file."""
        rva, size = self.directories[2] if len(self.directories) > 2 else (0, 0)
        if rva == 0:
            return []
        base = self.offset(rva)
        out = []

        def entry_id(value):
            if value & 0x80000000:
                at = base + (value & 0x7FFFFFFF)
                length, = struct.unpack_from("<H", self.data, at)
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def walk(at, path, depth):
            if depth > 3:
                raise ValueError("resource tree deeper than type/name/language")
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                value, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + [entry_id(value)]
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key, depth + 1)
                elif len(key) != 3:
                    raise ValueError("resource %r is not at type/name/language" % key)
                else:
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", self.data, base + target)
                    start = self.offset(data_rva)
                    body = self.data[start:start + data_size]
                    if len(body) != data_size:
                        raise ValueError("truncated resource %r" % key)
                    out.append((key[0], key[1], key[2], body))

        walk(base, [], 1)
        return out


# DLLs of the compiler's run time, which a static link leaves out.
COMPILER_DLL_PREFIXES = ("libgcc", "libstdc++", "libwinpthread", "libssp", "libgomp", "libatomic")


def check_imports(files):
    for name in files:
        with open(name, "rb") as f:
            dlls = PE(f.read()).imports()
        print("%s: %s" % (os.path.basename(name), " ".join(dlls)))
        for dll in dlls:
            if dll.lower().startswith(COMPILER_DLL_PREFIXES):
                fail("%s imports %s" % (name, dll))


def check_pe(name, version_text):
    with open(name, "rb") as f:
        pe = PE(f.read())
    if pe.machine != 0x8664:
        fail("%s: machine %#x, expected x86-64 (0x8664)" % (name, pe.machine))
    if not any(section[0] == ".rsrc" for section in pe.sections):
        fail("%s: no .rsrc section" % name)
    check_res(pe.resources(), tuple(int(n) for n in version_text.split(".")))


def main(argv):
    if len(argv) == 3 and argv[1] == "manifest":
        with open(argv[2], "rb") as f:
            check_manifest_text(f.read(), argv[2])
    elif len(argv) >= 4 and argv[1] == "rc":
        data = compile_rc(argv[2], argv[3], argv[4:])
        if data is not None:
            try:
                check_res(read_res(data))
            except (ValueError, struct.error) as e:
                fail("unreadable .res: %s" % e)
    elif len(argv) == 4 and argv[1] == "pe":
        try:
            check_pe(argv[2], argv[3])
        except (ValueError, struct.error) as e:
            fail("unreadable PE file %s: %s" % (argv[2], e))
    elif len(argv) >= 3 and argv[1] == "imports":
        try:
            check_imports(argv[2:])
        except (ValueError, struct.error) as e:
            fail("unreadable PE file: %s" % e)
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
