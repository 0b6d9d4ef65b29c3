"""The launcher executable's image: PE headers, imports, and the resources
(manifest, version information, icon group) as the packer builds them, read
back with the reader in pe_image.py."""
import hashlib
import math
import os
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from onefile_test import _env, build_launcher, fresh_dir, tiny_pe, write_file  # noqa: E402
from pe_image import (DIR_DELAY_IMPORT, DIR_EXPORT, DIR_RELOC, IMAGE_FILE_EXECUTABLE_IMAGE,  # noqa: E402
                       IMAGE_FILE_LARGE_ADDRESS_AWARE, IMAGE_FILE_MACHINE_AMD64, RT_GROUP_ICON,
                       RT_ICON, RT_MANIFEST, RT_VERSION, parse_icon_group, parse_version_node,
                       read_image)

ICON_SIZES = [256, 128, 96, 64, 48, 40, 32, 24, 20, 16]
MAIN = "Quintell_v3.8.1.exe"
# OriginalFilename and InternalName name the launcher, the file they describe.
LAUNCHER = "Quintell Tool.exe"
COMPANY = 'Halvorn "Q" \\new Ærø, LLC'
PRODUCT = "Brisvane Quintell"
VERSION = "3.8.1.0"
MANIFEST_LENGTH = 1162

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = ["{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]


# ---- PNG and ICO files, written and read by hand -------------------------

def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def pack_samples(samples, depth):
    """One scanline's samples at the given bit depth, big-endian as PNG wants."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, bits, used = bytearray(), 0, 0
    for s in samples:
        bits, used = bits << depth | s, used + depth
        if used == 8:
            out.append(bits)
            bits, used = 0, 0
    if used:
        out.append(bits << (8 - used))
    return bytes(out)


def filter_rows(rows, pixel_bytes):
    """Filters row y with filter type y % 5, so that every type is used."""
    out, previous = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind, line = y % 5, bytearray()
        for i, value in enumerate(row):
            left = row[i - pixel_bytes] if i >= pixel_bytes else 0
            up = previous[i]
            corner = previous[i - pixel_bytes] if i >= pixel_bytes else 0
            line.append((value - png_predict(kind, left, up, corner)) & 0xFF)
        out += bytes([kind]) + bytes(line)
        previous = row
    return out


def png_predict(kind, left, up, corner):
    if kind == 1:
        return left
    if kind == 2:
        return up
    if kind == 3:
        return (left + up) // 2
    if kind == 4:
        p = left + up - corner
        pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
        return left if pa <= pb and pa <= pc else up if pb <= pc else corner
    return 0


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def make_png(width, height, colour_type, depth, rows, palette=None, trns=None, interlace=0):
    """A PNG of rows (lists of samples, channels interleaved), its data split
    over two IDAT chunks."""
    packed = [pack_samples(r, depth) for r in rows]
    pixel_bytes = max(1, CHANNELS[colour_type] * depth // 8)
    data = zlib.compress(filter_rows(packed, pixel_bytes), 9)
    half = len(data) // 2
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                               colour_type, 0, 0, interlace))
    if palette is not None:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    return out + png_chunk(b"IDAT", data[:half]) + png_chunk(b"IDAT", data[half:]) + png_chunk(b"IEND", b"")


def rgba_png(width, height, pixel):
    """An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y)."""
    rows = [[c for x in range(width) for c in pixel(x, y)] for y in range(height)]
    return make_png(width, height, 6, 8, rows)


def read_rgba_png(data):
    """(width, height, pixels) of an 8-bit RGBA PNG; pixels[y][x] = (r, g, b, a)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while True:
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    assert (depth, colour_type, interlace) == (8, 6, 0), header
    raw, stride = zlib.decompress(idat), 4 * width
    pixels, previous = [], bytes(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            corner = previous[i - 4] if i >= 4 else 0
            line[i] = (line[i] + png_predict(kind, left, previous[i], corner)) & 0xFF
        pixels.append([tuple(line[4 * x:4 * x + 4]) for x in range(width)])
        previous = bytes(line)
    return width, height, pixels


def read_dib(data):
    """(size, pixels, mask) of a 32-bit icon DIB: pixels[y][x] = (r, g, b, a)
    top-down, mask[y][x] the AND bit, both turned the right way up."""
    (header_size, width, doubled, planes, bits, compression, image_size) = struct.unpack_from(
        "<IiiHHII", data, 0)
    assert (header_size, doubled, planes, bits, compression) == (40, 2 * width, 1, 32, 0)
    mask_stride = (width + 31) // 32 * 4
    assert len(data) == 40 + 4 * width * width + mask_stride * width
    pixels, mask = [], []
    for y in range(width):
        row = 40 + 4 * width * (width - 1 - y)
        pixels.append([(data[row + 4 * x + 2], data[row + 4 * x + 1], data[row + 4 * x],
                        data[row + 4 * x + 3]) for x in range(width)])
        bits_row = 40 + 4 * width * width + mask_stride * (width - 1 - y)
        mask.append([data[bits_row + x // 8] >> (7 - x % 8) & 1 for x in range(width)])
    return width, pixels, mask


def make_dib(size, bits, pixel, transparent=lambda x, y: False, palette=None):
    """An icon DIB of bits per pixel; pixel(x, y) gives (r, g, b, a) for 24
    and 32 bits, a palette index below that. transparent(x, y) sets the AND bit."""
    stride = (size * bits + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette or [])
    out = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0,
                      len(palette or []), 0) + colours
    for y in reversed(range(size)):
        if bits >= 24:
            row = b"".join(bytes((p[2], p[1], p[0]) + ((p[3],) if bits == 32 else ()))
                           for p in (pixel(x, y) for x in range(size)))
        else:
            row = pack_samples([pixel(x, y) for x in range(size)], bits)
        out += row.ljust(stride, b"\0")
    for y in reversed(range(size)):
        out += pack_samples([1 if transparent(x, y) else 0 for x in range(size)], 1).ljust(mask_stride, b"\0")
    return out


def make_ico(images):
    """An .ico of (size, bytes) images, in their order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


# ---- Building and reading launchers ---------------------------------------

WORK = fresh_dir("work")
APP = os.path.join(WORK, "app")
write_file(os.path.join(APP, MAIN), tiny_pe() + b"stands in for the main program")
write_file(os.path.join(APP, "data", "notes.txt"), b"a data file")
_built = 0


def build(extra=(), company=COMPANY, version=VERSION, main=MAIN, app=APP):
    global _built
    _built += 1
    return build_launcher(os.path.join(WORK, "out", str(_built), LAUNCHER), app=app, main=main,
                          company=company, product=PRODUCT, version=version, extra=list(extra))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def icon_file(name, data):
    return write_file(os.path.join(WORK, "icons", name), data)


def resources_of(exe):
    return read_image(exe).resources()


def resource(exe, kind, name=1):
    found = [data for t, n, _, data in resources_of(exe) if (t, n) == (kind, name)]
    assert len(found) == 1, (kind, name, len(found))
    return found[0]


def icon_pixels(exe):
    """{size: pixels} of the launcher's ten icons, pixels[y][x] = (r, g, b, a)."""
    out = {}
    for i, size in enumerate(ICON_SIZES):
        data = resource(exe, RT_ICON, i + 1)
        if size == 256:
            out[size] = read_rgba_png(data)[2]
        else:
            out[size] = read_dib(data)[1]
    return out


def packer_refuses(test, extra, fragment, code=1, version=VERSION):
    """Runs `packer build` expecting it to refuse with exit code code (1: an
    unusable input, 2: a bad option value) and a message holding fragment."""
    global _built
    _built += 1
    out = os.path.join(WORK, "out", "refused%d.exe" % _built)
    command = [_env("ONEFILE_PACKER"), "build", "--app", APP, "--main", MAIN, "--out", out,
               "--version", version] + list(extra)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    message = done.stderr.decode(errors="replace")
    test.assertEqual(done.returncode, code, message)
    test.assertIn(fragment, message)
    test.assertFalse(os.path.exists(out))


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = build()
        cls.image = read_image(cls.exe)

    def test_headers(self):
        im = self.image
        rows = [
            ("machine", im.machine, IMAGE_FILE_MACHINE_AMD64),
            ("executable", bool(im.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE), True),
            ("large address aware", bool(im.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE), True),
            # The main program here names no subsystem of Windows.
            ("GUI subsystem", im.subsystem, 2),
            ("OS version", (im.major_os_version, im.minor_os_version), (6, 0)),
            ("subsystem version", (im.major_subsystem_version, im.minor_subsystem_version), (6, 0)),
            ("DllCharacteristics", hex(im.dll_characteristics), hex(0x8160)),
            ("stack", (im.stack_reserve, im.stack_commit), (0x800000, 0x1000)),
            ("heap", (im.heap_reserve, im.heap_commit), (0x100000, 0x1000)),
            ("TimeDateStamp", im.time_date_stamp, 0),
            ("exports", im.directory(DIR_EXPORT), (0, 0)),
            ("delay imports", im.directory(DIR_DELAY_IMPORT), (0, 0)),
            ("base relocations", im.directory(DIR_RELOC)[1] > 0, True),
            ("nothing after the last section", len(im.data), im.end_of_sections()),
        ]
        for name, actual, expected in rows:
            with self.subTest(name):
                self.assertEqual(actual, expected)

    def test_a_console_launcher_differs_in_its_subsystem_and_start_up_only(self):
        # The linker picks the run time's console entry for the console
        # subsystem; both entries call the same wWinMain.
        with open(self.exe, "rb") as f:
            windowed = f.read()
        console = build(["--subsystem", "console"])
        with open(console, "rb") as f:
            data = f.read()
        opt = struct.unpack_from("<I", windowed, 0x3C)[0] + 24
        fields = {"AddressOfEntryPoint": (opt + 16, 4), "CheckSum": (opt + 64, 4), "Subsystem": (opt + 68, 2)}
        self.assertEqual(len(data), len(windowed))
        differing = {name for i in range(len(data)) if data[i] != windowed[i]
                     for name, (at, size) in fields.items() if at <= i < at + size}
        outside = [i for i in range(len(data)) if data[i] != windowed[i]
                   and not any(at <= i < at + size for at, size in fields.values())]
        self.assertEqual((outside, read_image(console).subsystem), ([], 3))
        self.assertIn("AddressOfEntryPoint", differing)

    def test_imports(self):
        # msvcrt.dll comes with mingw's C run time; anything else (the GCC
        # run-time DLLs, USER32.dll, VERSION.dll, ...) is a fault.
        self.assertEqual(sorted(self.image.imported_dlls(), key=str.lower),
                         ["KERNEL32.dll", "msvcrt.dll", "SHELL32.dll"])

    def test_resource_directory(self):
        # The loader's order (types, then names, ascending) and nothing else,
        # every resource language neutral.
        listing = [(t, n, lang) for t, n, lang, _ in self.image.resources()]
        expected = ([(RT_ICON, i, 0) for i in range(1, 11)] +
                    [(RT_GROUP_ICON, 1, 0), (RT_VERSION, 1, 0), (RT_MANIFEST, 1, 0)])
        self.assertEqual(listing, expected)

    def test_manifest(self):
        data = resource(self.exe, RT_MANIFEST)
        # Exactly the one-line document: no declaration, BOM, newline or padding.
        self.assertEqual(len(data), MANIFEST_LENGTH)
        self.assertTrue(data.startswith(b"<assembly ") and data.endswith(b"</assembly>"), data[:20])
        self.assertNotIn(b"\n", data)
        root = ET.fromstring(data.decode("utf-8"))
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})
        self.assertEqual([c.tag for c in root],
                         [ASM_V1 + "assemblyIdentity", COMPATIBILITY + "compatibility",
                          ASM_V3 + "application", ASM_V1 + "dependency", ASM_V3 + "trustInfo"])
        identity, compatibility, application, dependency, trust = list(root)
        self.assertEqual(identity.attrib, {"type": "win32", "name": "Mini", "version": "1.0.0.0"})

        (compat_app,) = list(compatibility)
        self.assertEqual(compat_app.tag, COMPATIBILITY + "application")
        self.assertEqual([(c.tag, c.attrib) for c in compat_app],
                         [(COMPATIBILITY + "supportedOS", {"Id": i}) for i in SUPPORTED_OS])

        (settings,) = list(application)
        self.assertEqual(settings.tag, ASM_V3 + "windowsSettings")
        (long_paths,) = list(settings)
        self.assertEqual((long_paths.tag, long_paths.text, long_paths.attrib),
                         (WINDOWS_SETTINGS_2016 + "longPathAware", "true", {}))

        (dependent,) = list(dependency)
        self.assertEqual(dependent.tag, ASM_V1 + "dependentAssembly")
        (controls,) = list(dependent)
        self.assertEqual((controls.tag, controls.attrib), (ASM_V1 + "assemblyIdentity", {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}))

        (security,) = list(trust)
        (privileges,) = list(security)
        (level,) = list(privileges)
        self.assertEqual([security.tag, privileges.tag, level.tag],
                         [ASM_V3 + "security", ASM_V3 + "requestedPrivileges",
                          ASM_V3 + "requestedExecutionLevel"])
        self.assertEqual(level.attrib, {"level": "asInvoker", "uiAccess": "false"})

    def check_version(self, exe, strings, numbers=(3, 8, 1, 0)):
        root, end = parse_version_node(resource(exe, RT_VERSION))
        self.assertEqual(root.key, "VS_VERSION_INFO")
        fixed = struct.unpack("<13I", root.value)
        high, low = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
        self.assertEqual(fixed, (0xFEEF04BD, 0x10000, high, low, high, low, 0x3F, 0, 4, 1, 0, 0, 0))
        self.assertEqual([c.key for c in root.children], ["StringFileInfo", "VarFileInfo"])
        (table,) = root.children[0].children
        self.assertEqual(table.key, "000004b0")
        self.assertEqual([(s.key, s.value) for s in table.children], strings)
        (translation,) = root.children[1].children
        self.assertEqual((translation.key, translation.value), ("Translation", struct.pack("<HH", 0, 0x4B0)))

    def test_version_resource(self):
        # The company has a quote, a backslash before "n" (an escape unless
        # the script doubles it) and letters outside ASCII.
        self.check_version(self.exe, [
            ("CompanyName", COMPANY), ("ProductName", PRODUCT), ("FileDescription", PRODUCT),
            ("LegalCopyright", "Copyright (C) " + COMPANY), ("ProductVersion", VERSION),
            ("FileVersion", VERSION), ("OriginalFilename", LAUNCHER), ("InternalName", "Quintell Tool")])

    def test_version_follows_main_program_and_options(self):
        app = os.path.join(WORK, "app2")
        main = "Ünïcode tool.exe"
        write_file(os.path.join(app, main), tiny_pe())
        copyright = '© 2026 "Quoted" C:\\temp\\x41\\\\, 😀'
        exe = build(["--copyright", copyright], company="Plain", version="65535.0.7.65535",
                    main=main, app=app)
        self.check_version(exe, [
            ("CompanyName", "Plain"), ("ProductName", PRODUCT), ("FileDescription", PRODUCT),
            ("LegalCopyright", copyright), ("ProductVersion", "65535.0.7.65535"),
            ("FileVersion", "65535.0.7.65535"), ("OriginalFilename", LAUNCHER),
            ("InternalName", "Quintell Tool")], numbers=(65535, 0, 7, 65535))

    def test_malformed_version_refused(self):
        # One to three parts are filled up with zeros (see the packer's tests).
        # Text after the numbers is a version text (tests/packer), unless no
        # number leads or the text cannot name a folder.
        for version in ["03.8.1", "3.8.1.0.0", "3.8.1.65536", "3.8..0", "x3.8.1", "-3.8.1.0",
                        " 3.8.1.0", "3.8.1.0 ", "", "3.8.1/x", "3.8.1-{x}"]:
            with self.subTest(version=version):
                packer_refuses(self, [], "version", code=2, version=version)

    def check_icon_layout(self, exe):
        entries = parse_icon_group(resource(exe, RT_GROUP_ICON))
        expected = []
        for i, size in enumerate(ICON_SIZES):
            data = resource(exe, RT_ICON, i + 1)
            expected.append((size % 256, size % 256, 0, 1, 32, len(data), i + 1))
            if size == 256:
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(data[12:29], b"IHDR" + struct.pack(">IIBBBBB", 256, 256, 8, 6, 0, 0, 0))
            else:
                read_dib(data)  # asserts the header and the length
        self.assertEqual(entries, expected)

    def test_default_icons(self):
        self.check_icon_layout(self.exe)
        for size, pixels in icon_pixels(self.exe).items():
            with self.subTest(size=size):
                alphas = {p[3] for row in pixels for p in row}
                # A picture on a transparent ground with smooth edges.
                self.assertTrue({0, 255} <= alphas and len(alphas) > 2, sorted(alphas))
                if size != 256:
                    _, _, mask = read_dib(resource(self.exe, RT_ICON, ICON_SIZES.index(size) + 1))
                    self.assertEqual(mask, [[int(p[3] == 0) for p in row] for row in pixels])
        # The 256-pixel icon is the checked-in artwork itself, pixel for pixel,
        # whatever host built the launcher.
        artwork = os.path.join(_env("ONEFILE_SOURCE_DIR"), "tools", "packer", "resources", "default_artwork.png")
        with open(artwork, "rb") as f:
            self.assertEqual(icon_pixels(self.exe)[256], read_rgba_png(f.read())[2])

    def test_rebuild_is_byte_identical(self):
        png = icon_file("identical.png", rgba_png(300, 280, lambda x, y: (x % 256, y % 256, 7, (x * y) % 256)))
        for extra in ([], ["--icon", png, "--copyright", "C"]):
            with self.subTest(extra=extra):
                first, second = build(extra), build(extra)
                self.assertEqual(digest(first), digest(second))

    def test_png_icon_is_scaled_by_area(self):
        # Quadrants of a 512 x 512 picture: black and white columns; a flat
        # colour; opaque red columns between transparent green ones (whose
        # colour must not bleed in); transparent.
        def pixel(x, y):
            if y < 256 and x < 256:
                return (255, 255, 255, 255) if x % 2 else (0, 0, 0, 255)
            if y < 256:
                return (30, 60, 90, 255)
            if x < 256:
                return (255, 0, 0, 255) if x % 2 else (0, 255, 0, 0)
            return (0, 0, 0, 0)

        def odd_columns(x, size):
            """255 times the share of odd source columns under output column x,
            rounded half up: the box filter's value for the striped quadrants."""
            low, high = Fraction(512 * x, size), Fraction(512 * (x + 1), size)
            odd = sum(max(Fraction(0), min(high, c + 1) - max(low, Fraction(c)))
                      for c in range(int(low), math.ceil(high)) if c % 2)
            return math.floor(255 * odd / (high - low) + Fraction(1, 2))

        exe = build(["--icon", icon_file("quadrants.png", rgba_png(512, 512, pixel))])
        self.check_icon_layout(exe)
        for size, pixels in icon_pixels(exe).items():
            q = size // 4
            share = odd_columns(q, size)
            with self.subTest(size=size):
                self.assertEqual(pixels[q][q], (share, share, share, 255))
                self.assertEqual(pixels[q][3 * q], (30, 60, 90, 255))
                self.assertEqual(pixels[3 * q][q], (255, 0, 0, share))
                self.assertEqual(pixels[3 * q][3 * q][3], 0)

    def test_png_colour_types(self):
        # The same kind of picture in every colour type and depth; the 256
        # icon keeps it pixel for pixel.
        grey = [[(x + 3 * y) % 256 for x in range(256)] for y in range(256)]
        palette = [(255, 0, 0), (0, 128, 255), (20, 200, 20), (250, 250, 0)]
        index = [[(x // 16 + y // 32) % 4 for x in range(256)] for y in range(256)]
        colour = [[((x * 7) % 256, y, (x ^ y) % 256) for x in range(256)] for y in range(256)]
        alpha = [[(x + y) % 256 for x in range(256)] for y in range(256)]

        def flat(rows):
            return [[c for p in row for c in p] for row in rows]

        cases = [
            ("RGBA 8", dict(colour_type=6, depth=8, rows=flat([[colour[y][x] + (alpha[y][x],) for x in range(256)]
                                                                for y in range(256)])),
             lambda x, y: colour[y][x] + (alpha[y][x],)),
            ("RGBA 16", dict(colour_type=6, depth=16, rows=[[c * 257 ^ 0x5A for c in row] for row in flat(
                [[colour[y][x] + (alpha[y][x],) for x in range(256)] for y in range(256)])]),
             lambda x, y: colour[y][x] + (alpha[y][x],)),
            ("RGB 8", dict(colour_type=2, depth=8, rows=flat(colour)), lambda x, y: colour[y][x] + (255,)),
            ("RGB 8 with colour key", dict(colour_type=2, depth=8, rows=flat(colour),
                                            trns=struct.pack(">HHH", *colour[5][9])),
             lambda x, y: (0, 0, 0, 0) if colour[y][x] == colour[5][9] else colour[y][x] + (255,)),
            ("grey 8", dict(colour_type=0, depth=8, rows=grey), lambda x, y: (grey[y][x],) * 3 + (255,)),
            ("grey 16", dict(colour_type=0, depth=16, rows=[[v * 257 for v in row] for row in grey]),
             lambda x, y: (grey[y][x],) * 3 + (255,)),
            ("grey 2", dict(colour_type=0, depth=2, rows=index, trns=struct.pack(">H", 1)),
             lambda x, y: (0, 0, 0, 0) if index[y][x] == 1 else (index[y][x] * 85,) * 3 + (255,)),
            ("grey alpha 8", dict(colour_type=4, depth=8, rows=[[c for x in range(256) for c in (grey[y][x], alpha[y][x])]
                                                                for y in range(256)]),
             lambda x, y: (grey[y][x],) * 3 + (alpha[y][x],)),
            ("palette 8", dict(colour_type=3, depth=8, rows=index, palette=palette, trns=bytes([255, 128])),
             lambda x, y: palette[index[y][x]] + ((255, 128, 255, 255)[index[y][x]],)),
            ("palette 4", dict(colour_type=3, depth=4, rows=index, palette=palette),
             lambda x, y: palette[index[y][x]] + (255,)),
            ("palette 1", dict(colour_type=3, depth=1, rows=[[v % 2 for v in row] for row in index],
                               palette=palette[:2]),
             lambda x, y: palette[index[y][x] % 2] + (255,)),
        ]
        for name, form, expected in cases:
            with self.subTest(name):
                png = icon_file(name.replace(" ", "_") + ".png", make_png(256, 256, **form))
                pixels = icon_pixels(build(["--icon", png]))[256]
                for y in range(256):
                    for x in range(256):
                        want = expected(x, y)
                        if want[3] == 0:
                            self.assertEqual(pixels[y][x][3], 0, (x, y))
                        else:
                            self.assertEqual(pixels[y][x], want, (x, y))

    def test_ico_icon_takes_the_best_image_for_each_size(self):
        def solid(rgba):
            return lambda x, y: rgba

        c, d, a, b = (200, 10, 10, 255), (10, 200, 10, 255), (10, 10, 200, 200), (90, 80, 70, 255)
        ico = make_ico([
            (32, make_dib(32, 32, solid(a))),
            (16, make_dib(16, 8, solid(1), transparent=lambda x, y: x < 8, palette=[(0, 0, 0), b[:3]])),
            (256, rgba_png(256, 256, solid(c))),
            (48, make_dib(48, 24, solid(d))),
        ])
        exe = build(["--icon", icon_file("mixed.ico", ico)])
        self.check_icon_layout(exe)
        # Each size takes its own image, else the smallest larger one.
        source = {256: c, 128: c, 96: c, 64: c, 48: d, 40: d, 32: a, 24: a, 20: a}
        pixels = icon_pixels(exe)
        for size, want in source.items():
            with self.subTest(size=size):
                self.assertEqual({p for row in pixels[size] for p in row}, {want})
        self.assertEqual(pixels[16], [[(0, 0, 0, 0)] * 8 + [b] * 8] * 16)

    def test_ico_image_forms(self):
        # One 16 x 16 image per form; its pixels come through unchanged, with
        # the AND mask as transparency where the image has no alpha of its own.
        palette = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (10, 180, 90)]

        def index(x, y):
            return (x + y) % 4

        def colour(x, y):
            return (x * 16, y * 16, (x * y) % 256, 40 + x * 8 + y)

        def clear(x, y):
            return x == y

        def masked(opaque):
            return lambda x, y: (0, 0, 0, 0) if clear(x, y) else opaque(x, y) + (255,)

        cases = [
            ("1 bit", make_dib(16, 1, lambda x, y: index(x, y) % 2, clear, palette[:2]),
             masked(lambda x, y: palette[index(x, y) % 2])),
            ("4 bits", make_dib(16, 4, index, clear, palette), masked(lambda x, y: palette[index(x, y)])),
            ("8 bits", make_dib(16, 8, index, clear, palette), masked(lambda x, y: palette[index(x, y)])),
            ("24 bits", make_dib(16, 24, colour, clear), masked(lambda x, y: colour(x, y)[:3])),
            ("32 bits with alpha", make_dib(16, 32, colour, clear), colour),
            ("32 bits without alpha", make_dib(16, 32, lambda x, y: colour(x, y)[:3] + (0,), clear),
             masked(lambda x, y: colour(x, y)[:3])),
            ("PNG", rgba_png(16, 16, colour), colour),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                exe = build(["--icon", icon_file(name.replace(" ", "_") + ".ico", make_ico([(16, data)]))])
                pixels = icon_pixels(exe)[16]
                self.assertEqual(pixels, [[expected(x, y) for x in range(16)] for y in range(16)])

    def test_unusable_icons_refused(self):
        good = rgba_png(256, 256, lambda x, y: (1, 2, 3, 255))
        bad_crc = bytearray(good)
        bad_crc[45] ^= 1  # a byte of image data
        one_dib = make_dib(16, 32, lambda x, y: (1, 2, 3, 255))
        cases = [
            ("small.png", rgba_png(255, 256, lambda x, y: (0, 0, 0, 255)), "at least 256 x 256"),
            ("flat.png", rgba_png(300, 200, lambda x, y: (0, 0, 0, 255)), "at least 256 x 256"),
            ("interlaced.png", make_png(256, 256, 0, 8, [[0] * 256] * 256, interlace=1), "interlaced"),
            ("crc.png", bytes(bad_crc), "CRC"),
            ("truncated.png", good[:len(good) // 2], "truncated"),
            ("depth.png", make_png(256, 256, 2, 4, [[0] * 768] * 256), "bit depth"),
            ("text.ico", b"not a picture at all", "neither a PNG nor a .ico"),
            ("empty.ico", struct.pack("<HHH", 0, 1, 0), "holds no image"),
            ("outside.ico", make_ico([(16, one_dib)])[:-10], "outside the file"),
            ("compressed.ico", make_ico([(16, one_dib[:16] + struct.pack("<I", 3) + one_dib[20:])]),
             "unsupported bitmap format"),
        ]
        for name, data, fragment in cases:
            with self.subTest(name):
                packer_refuses(self, ["--icon", icon_file(name, data)], fragment)
        with self.subTest("missing file"):
            packer_refuses(self, ["--icon", os.path.join(WORK, "icons", "none.png")], "cannot open")


if __name__ == "__main__":
    unittest.main()
