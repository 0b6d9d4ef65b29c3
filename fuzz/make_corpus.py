#!/usr/bin/env python3
"""Writes the seed corpus: well-formed payloads like the build makes and the
malformed shapes the container reader must refuse, argument lists for
the quoting rule, and specs for the packer's check. Run it again after changing it; the files are committed.

    fuzz/make_corpus.py [--packer PATH] [corpus-dir]   (default: fuzz/corpus)

With --packer, a small application folder is also packed by the real packer
(`packer payload`) into container/packer-small-app.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# The tests' own payload builder (tests/support/onefile_test.py), so that the
# corpus and the tests make containers one way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from onefile_test import container, index_entry  # noqa: E402

LAST, SECOND = 4, 2


def units(text):
    return text.encode("utf-16-le")


def entry(name, content=b"", flags=0, second=None, crc=None, size=None):
    """One index entry; name and second are str (or raw bytes, taken as is).
    The CRC is zlib's own, 0 kept as 0, as the committed corpus has it."""
    raw = name if isinstance(name, bytes) else None
    return index_entry("" if raw is not None else name, content, flags, zlib.crc32(content) if crc is None else crc,
                       size, second, raw)


def zstd_raw_frame(data):
    """A Zstandard frame of raw blocks with the build's header: no content
    size, no checksum, window descriptor 0x88."""
    frame = b"\x28\xb5\x2f\xfd\x00\x88"
    blocks = [data[i:i + 131072] for i in range(0, len(data), 131072)] or [b""]
    for i, block in enumerate(blocks):
        last = 1 if i == len(blocks) - 1 else 0
        frame += (len(block) << 3 | last).to_bytes(3, "little") + block
    return frame


def payload(index, stream=b"", extra=b"", index_size=None, data_size=None):
    return container(index, stream, index_size, data_size) + extra


def real_payload(files):
    index = b""
    for i, (name, content) in enumerate(files):
        index += entry(name, content, LAST if i == len(files) - 1 else 0)
    return payload(index, zstd_raw_frame(b"".join(c for _, c in files)))


def container_cases():
    small = [("demo.exe", b"MZ" + bytes(200)), ("lib\\helper.dll", b"MZ\x90\0" * 40),
             ("data\\readme.txt", b"hello\r\n"), ("data\\empty.txt", b"")]
    yield "real-four-files", real_payload(small)
    yield "real-one-file", real_payload([("app.exe", b"x" * 1000)])
    yield "real-unicode-names", real_payload([("\u00e9t\u00e9.exe", b"a"), ("\u4e2d\\\u6587.txt", b"b")])
    yield "real-worked-example", payload(entry("graphics\\warning.png", crc=0x9E9BCC90, size=567, flags=LAST))
    yield "header-total-15", bytes(15)
    yield "header-empty-index", bytes(16)
    yield "header-index-fills-payload", struct.pack("<QQ", 8, 0) + bytes(8)
    yield "header-index-one-too-large", struct.pack("<QQ", 9, 0) + bytes(8)
    yield "header-index-over-limit", struct.pack("<QQ", 0x10000001, 0) + bytes(64)
    yield "header-data-one-too-large", struct.pack("<QQ", 0, 5) + bytes(4)
    yield "header-extra-bytes", payload(entry("a", flags=LAST), extra=b"tail" * 8)
    yield "name-4095-units", payload(entry("n" * 4095, flags=LAST))
    yield "name-4096-units", payload(entry("n" * 4096, flags=LAST))
    yield "name-empty", payload(entry(b"\0\0", flags=LAST))
    yield "name-nul-at-index-end", payload(entry(units("abc"), flags=LAST))
    yield "name-odd-byte-before-end", payload(entry(units("abc") + b"\0", flags=LAST))
    yield "second-string-4095", payload(entry("a", flags=LAST | SECOND, second="s" * 4095))
    yield "second-string-4096", payload(entry("a", flags=LAST | SECOND, second="s" * 4096))
    yield "second-string-empty", payload(entry("a", flags=LAST | SECOND, second=b"\0\0"))
    yield "second-string-missing", payload(entry("a", flags=LAST | SECOND))
    yield "flags-1-then-5", payload(entry("a", flags=1) + entry("b", flags=5))
    yield "flags-8", payload(entry("a", flags=8 | LAST))
    yield "flags-high-bit", payload(entry("a", flags=0x80000004))
    yield "last-ends-2-before-end", payload(entry("a", flags=LAST) + b"\0\0")
    yield "no-last-entry", payload(entry("a") + entry("b"))
    yield "entry-starts-15-before-end", payload(entry("a") + bytes(15))
    yield "many-entries", payload(b"".join(entry("f%03d" % i, flags=LAST if i == 199 else 0)
                                           for i in range(200)))


def quoting_cases():
    module = b"C:\\Program Files\\Maker\\app.exe"
    plain = [b"plain", b"a b", b"a\tb", b"a\nb", b"a\vb", b'a"b', b'a\\"b',
             b"dir with blank\\", b"C:\\dir\\", b"a\\\\b c", b"", b'\\\\"', b'"']
    yield "table", b"\0".join([module] + plain)
    yield "no-arguments", module
    yield "bare-module-path", b"C:\\app\\app.exe\0x"
    yield "empty-arguments", b"m\0\0\0\0"
    yield "wide-units", b"m\0\xff\x4e\x2d \xff\x00\xd8\xff\x00\xdc"
    yield "quote-runs", b'm\0"""\0\\"\\\\""\0 " \0\\\\\\'
    # Argument 0 "m", a blank, then one argument: 32,766 units, the most
    # the system takes with the NUL; one more must stop.
    yield "fits-exactly", b"m\0" + b"a" * 32764
    yield "one-unit-too-long", b"m\0" + b"a" * 32765
    yield "quotes-overflow", b"m\0" + b'"' * 16383
    # After 0xFE: the launcher's own command line, passed on after its
    # program name.
    yield "line-plain", module + b"\xfel.exe -- a b"
    yield "line-quoted-name-glued", b"m\xfe\"l.exe\"x -- a"
    yield "line-quotes-in-name", b"m\xfea\"b c\"d -- x"
    yield "line-doubled-quotes", b"m\xfel \"a\"\"b\" c\"\"d \"\" x\"\" \""
    yield "line-blank-runs", b"m\xfel\t\t--   a\t b   "
    yield "line-only-name", b"m\xfe\"unterminated -- a"
    yield "fixed-with-app-dir", b"C:\\node.exe\0{APP_DIR}\\app.js\0{app_dir}\0x{APP_DIR\0\xfel.exe --port 80"
    # Text before {APP_DIR}: bare (backslashes before the quote doubled),
    # or quoted whole when it needs quotes itself.
    yield "fixed-app-dir-after-text", (b"C:\\cmd.exe\0/d\0/c\0@{APP_DIR}\\run.cmd\0x\\\\{app_dir}\0a b{APP_DIR}"
                                       b"\0--r={APP_DIR};{APP_DIR}\\\xfel.exe one \"two & three\"")
    # Module path "m", then the launcher's line "l" and a blank: 32,766
    # units, the most the system takes with the NUL; one more must stop.
    yield "line-fits-exactly", b"m\xfel " + b"a" * 32764
    yield "line-one-unit-too-long", b"m\xfel " + b"a" * 32765


def spec_cases():
    """Specs for the packer's check: a flag byte (1: relative allowed), then
    the spec's UTF-16LE units."""
    specs = [(0, "{CACHE_DIR}\\Acme\\Tool\\1.0"), (0, "{cache_dir}\\{COMPANY}\\{product}\\{Version}"),
             (0, "{TEMP}\\x\\{PID}\\{RANDOM}\\{TIME}\\{TIME_US}"), (0, "{PROGRAM_BASE}.d"),
             (0, "C:\\Apps\\x"), (0, "\\\\server\\share\\x"), (0, "\\\\?\\C:\\long"), (1, "rel\\{VERSION}"),
             (0, "{CACHE_DIR"), (0, "{ABC{HOME}"), (0, "{HOME}\\a}b"), (0, "{}"), (0, "{HOME}\\con.txt"),
             (0, "{PROGRAM}\\x"), (0, ""), (0, "{HOME}\\\u00e4\U0001d11e")]
    return [("spec-%02d" % i, bytes([flag]) + units(spec)) for i, (flag, spec) in enumerate(specs)]


def tiny_pe():
    """The headers of a Windows executable: what the packer accepts as a main program."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    return dos + b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 0xF0, 0x22) + struct.pack("<H", 0x20B) + \
        bytes(0xF0 - 2)


def packed_payload(packer):
    with tempfile.TemporaryDirectory() as work:
        app = os.path.join(work, "app")
        for name, content in (("app.exe", tiny_pe() + b"small program"), ("lib/helper.dll", b"library"),
                              ("data/readme.txt", b"hello\r\n"), ("data/empty.dat", b"")):
            os.makedirs(os.path.dirname(os.path.join(app, name)), exist_ok=True)
            with open(os.path.join(app, name), "wb") as f:
                f.write(content)
        out = os.path.join(work, "payload")
        subprocess.run([packer, "payload", "--app", app, "--main", "app.exe", "--out", out],
                       check=True, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def main():
    args = sys.argv[1:]
    packer = None
    if args[:1] == ["--packer"]:
        packer, args = args[1], args[2:]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "corpus")
    for target, cases in (("container", container_cases()), ("quoting", quoting_cases()), ("spec", spec_cases())):
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in cases:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    if packer is not None:
        with open(os.path.join(root, "container", "packer-small-app"), "wb") as f:
            f.write(packed_payload(packer))


if __name__ == "__main__":
    main()
