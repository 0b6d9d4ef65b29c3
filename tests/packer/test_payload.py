#!/usr/bin/env python3
"""`packer payload` and `packer list` on the host: the container's bytes
against an independent reader, the listing against the same reader,
byte-identical rebuilds, the refusals, malformed payloads that `list`
must reject with the fault and its place, and `extract` giving back the
source tree."""
import json
import os
import re
import shutil
import struct
import unittest

from onefile_test import tree, write_file
from packer_support import (ENTRY_LAST, ZSTD_MAGIC, listed_entries, listed_fields, make_payload, packer,
                            parse_payload, pseudo_random, stored_crc, tiny_pe, work_dir, write_tree, zstd_decompress,
                            zstd_frame)

WORK = work_dir()

# The main program sits in a folder and is named with a backslash on the
# command line. The other names pin the order (UTF-16 units of the
# backslash form: "alpha0" before "alpha\", a surrogate pair before U+FF5E)
# and cover an empty file, non-ASCII names and a file of several blocks.
FILES = {
    "bin/main.exe": tiny_pe() + pseudo_random(5000, 1),
    "empty.dat": b"",
    "Zeta.txt": b"upper case sorts first\n",
    "alpha.txt": b"alpha\n",
    "alpha0.txt": b"alpha zero\n",
    "alpha/inner.txt": b"inside alpha\n",
    "donn\u00e9es/\u00e9t\u00e9.txt": "\u00e9t\u00e9\n".encode(),
    "\U0001d11e.txt": b"clef\n",
    "\uff5e.txt": b"wave\n",
    "lib/big.bin": pseudo_random(400_000, 2) + b"compressible " * 30_000,
}
ORDER = ["bin\\main.exe", "Zeta.txt", "alpha.txt", "alpha0.txt", "alpha\\inner.txt", "donn\u00e9es\\\u00e9t\u00e9.txt",
         "empty.dat", "lib\\big.bin", "\U0001d11e.txt", "\uff5e.txt"]


def content_of(name):
    return FILES[name.replace("\\", "/")]


def fixture_app():
    app = os.path.join(WORK, "app")
    if not os.path.isdir(app):
        write_tree(app, FILES)
    return app


def pack(app, out, *extra):
    code, _, err = packer("payload", "--app", app, "--main", "bin\\main.exe", "--out", out, *extra)
    if code != 0:
        raise AssertionError("packer payload failed (%d): %s" % (code, err))
    with open(out, "rb") as f:
        return f.read()


class PayloadLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.blob = pack(fixture_app(), os.path.join(WORK, "layout.bin"))
        cls.payload = parse_payload(cls.blob)

    def test_header_index_and_trailer(self):
        p = self.payload
        self.assertEqual(p["total_size"], 16 + p["index_size"] + p["data_size"] + 12)
        self.assertEqual(p["trailer"], struct.pack("<IQ", 0, p["total_size"] - 8))
        self.assertEqual([e["name"] for e in p["entries"]], ORDER)
        self.assertEqual([e["flags"] for e in p["entries"]], [0] * (len(ORDER) - 1) + [ENTRY_LAST])
        for entry in p["entries"]:
            with self.subTest(entry["name"]):
                content = content_of(entry["name"])
                self.assertEqual(entry["size"], len(content))
                self.assertEqual(entry["crc32"], stored_crc(content))
        # The empty file's real CRC is 0, which the launcher reads as "unreadable".
        self.assertEqual(next(e for e in p["entries"] if e["name"] == "empty.dat")["crc32"], 1)

    def test_frame(self):
        frame = self.payload["frame"]
        # Descriptor 0x00: no content size, no checksum, not single-segment;
        # window descriptor 0x88: 2^27 bytes, the launcher's decoder limit.
        self.assertEqual(frame[:6], ZSTD_MAGIC + b"\x00\x88")
        stream = zstd_decompress(frame)
        self.assertEqual(stream, b"".join(content_of(name) for name in ORDER))
        self.assertLess(len(frame), len(stream))

    def test_list_agrees_with_the_layout(self):
        code, out, err = packer("list", os.path.join(WORK, "layout.bin"))
        self.assertEqual(code, 0, err)
        p = self.payload
        expected = [(e["flags"], e["crc32"], e["size"], e["name"]) for e in p["entries"]]
        self.assertEqual(listed_entries(out), expected)
        fields = listed_fields(out)
        self.assertEqual(fields["total_size"], str(p["total_size"]))
        self.assertEqual(fields["index_size"], str(p["index_size"]))
        self.assertEqual(fields["data_size"], str(p["data_size"]))
        self.assertEqual(fields["entries"], str(len(ORDER)))
        self.assertEqual(fields["decompressed"], str(sum(e["size"] for e in p["entries"])))
        self.assertEqual(fields["frame_header"], "28 b5 2f fd 00 88")
        self.assertEqual(fields["trailer"], "0 %d" % (p["total_size"] - 8))

    def test_answers_come_first(self):
        code, out, err = packer("list", os.path.join(WORK, "layout.bin"))
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[:5], [
            "unpacks_to: (a payload file: the launcher built around it decides)",
            "starts: bin\\main.exe",
            "files: 10",
            "bytes: %d unpacked, %d compressed" % (sum(map(len, FILES.values())), self.payload["data_size"]),
            "runs: yes, the launcher accepts this payload"])


    def test_rebuild_is_byte_identical(self):
        # Another place, fresh modification times, another output name.
        copy = os.path.join(WORK, "elsewhere", "copy of app")
        shutil.copytree(fixture_app(), copy, copy_function=shutil.copyfile)
        self.assertEqual(pack(copy, os.path.join(WORK, "again.bin")), self.blob)

    def test_level_is_honoured(self):
        fast = pack(fixture_app(), os.path.join(WORK, "fast.bin"), "--level", "1")
        self.assertNotEqual(fast, self.blob)
        frame = parse_payload(fast)["frame"]
        self.assertEqual(frame[:6], ZSTD_MAGIC + b"\x00\x88")
        self.assertEqual(zstd_decompress(frame), b"".join(content_of(name) for name in ORDER))

    def test_same_bytes_whatever_the_thread_count(self):
        # Over 16 MiB, so that the frame is cut into several jobs that the
        # workers share out differently; a fast level keeps it quick.
        app = os.path.join(WORK, "large app")
        if not os.path.isdir(app):
            words = pseudo_random(1 << 16, 3)
            write_tree(app, {"bin/main.exe": tiny_pe() + pseudo_random(5000, 4),
                             **{f"data/part{i}.bin": bytes(words[(i * 7 + j) % len(words)] for j in range(1 << 16)) * 64
                                + pseudo_random(1 << 16, 10 + i)
                                for i in range(10)}})
        outputs = {n: pack(app, os.path.join(WORK, f"threads-{n}.bin"), "--level", "3", "--threads", str(n))
                   for n in (1, 4)}
        self.assertGreater(len(outputs[1]), 0)
        self.assertEqual(outputs[1], outputs[4])
        frame = parse_payload(outputs[1])["frame"]
        self.assertEqual(frame[:6], ZSTD_MAGIC + b"\x00\x88")
        self.assertEqual(len(zstd_decompress(frame)), 5000 + len(tiny_pe()) + 10 * ((1 << 16) * 65))

    def test_summary_line(self):
        code, out, err = packer("payload", "--app", fixture_app(), "--main", "bin/main.exe",
                                "--out", os.path.join(WORK, "summary.bin"))
        self.assertEqual((code, out), (0, ""))
        self.assertRegex(err, r"^packer: wrote '.*summary\.bin': 10 files, %d bytes in, %d bytes out, "
                              r"ratio \d+\.\d%%, \d+\.\d\d s\n$" %
                         (sum(map(len, FILES.values())), len(self.blob)))


def long_name_tree(root):
    """A file whose name under root is longer than 4,095 units. Its full
    path is past the system's path limit, so it is made relative to its
    folder's descriptor."""
    budget = 4000 - len(root) - 1
    parts = ["d" * 195] * (budget // 196)
    folder = os.path.join(root, *parts)
    os.makedirs(folder)
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.close(os.open("f" * 250, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
    finally:
        os.close(fd)
    assert len("/".join(parts)) + 251 > 4095


def add_link(root, rel, target):
    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
    os.symlink(target, os.path.join(root, rel))


REFUSALS = [
    # name, extra setup(root), main, exit code, message fragment
    ("missing folder", None, "main.exe", 1, "application folder not found: "),
    ("missing main", lambda r: None, "main.exe", 1, "main program not found: "),
    ("main outside", lambda r: None, "../main.exe", 1, "main program must be a file path inside"),
    ("main is a folder", lambda r: os.mkdir(os.path.join(r, "bin")), "bin", 1,
     "main program is not a regular file: "),
    ("symlink file", lambda r: add_link(r, "lib/link.dll", "../main.exe"), "main.exe", 1,
     "symbolic link not allowed: 'lib/link.dll' -> ../main.exe"),
    ("symlink folder", lambda r: add_link(r, "data", "/tmp"), "main.exe", 1,
     "symbolic link not allowed: 'data' -> /tmp"),
    ("symlink main", lambda r: add_link(r, "run.exe", "main.exe"), "run.exe", 1,
     "symbolic link not allowed: 'run.exe' (the main program)"),
    ("fifo", lambda r: os.mkfifo(os.path.join(r, "sub", "pipe")), "main.exe", 1,
     "not a regular file (a FIFO): 'sub/pipe'"),
    ("long name", long_name_tree, "main.exe", 1, "name longer than 4095 UTF-16 units (4"),
    ("letter case", lambda r: write_tree(r, {"sub/Readme.txt": b"1", "sub/README.txt": b"2"}), "main.exe", 1,
     "names differ only in letter case: 'sub\\README.txt' and 'sub\\Readme.txt'"),
    ("file named like a folder", lambda r: write_tree(r, {"Sub": b"1"}), "main.exe", 1,
     "file 'Sub' has the name of a folder of 'sub\\keep.txt'"),
    ("forbidden character", lambda r: write_tree(r, {"a:b.txt": b""}), "main.exe", 1,
     "a character Windows does not allow in file names: 'a:b.txt'"),
    ("trailing dot", lambda r: write_tree(r, {"sub/name.": b""}), "main.exe", 1,
     "name ends in a dot or a space, which Windows drops: 'sub/name.'"),
]


class Refusals(unittest.TestCase):
    def test_refusals_write_nothing(self):
        for name, setup, main, code, fragment in REFUSALS:
            with self.subTest(name):
                case = os.path.join(WORK, "refuse", name.replace(" ", "-"))
                root, out_dir = os.path.join(case, "app"), os.path.join(case, "out")
                os.makedirs(out_dir)
                if setup is not None:
                    write_tree(root, {"main.exe": tiny_pe(), "sub/keep.txt": b"kept"} if name != "missing main"
                               else {"other.exe": tiny_pe()})
                    setup(root)
                out = os.path.join(out_dir, "payload.bin")
                got, stdout, err = packer("payload", "--app", root, "--main", main, "--out", out)
                self.assertEqual(got, code, err)
                self.assertIn(fragment, err)
                self.assertTrue(err.startswith("packer: error: "), err)
                self.assertEqual(os.listdir(out_dir), [])

    def test_usage_errors(self):
        app = fixture_app()
        out = os.path.join(WORK, "usage.bin")
        rows = [
            (["payload", "--app", app, "--main", "bin/main.exe"], "payload needs --out"),
            (["payload", "--app", app, "--main", "bin/main.exe", "--out", out, "--level", "99"], "--level"),
            (["payload", "--app", app, "--main", "bin/main.exe", "--out", out, "--levle", "3"], "unknown option"),
            (["payload", "--app", app, "--main", "bin/main.exe", "--out", out, "--threads", "0"], "--threads"),
            (["build", "--payload", out, "--out", out + ".exe", "--threads", "x"], "--threads"),
            (["payload", "--app", app, "--app", app, "--main", "m", "--out", out], "given twice"),
            (["list"], "list needs FILE"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            ([], "no command given"),
        ]
        for args, fragment in rows:
            with self.subTest(args=args):
                code, _, err = packer(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(fragment, err)
                self.assertFalse(os.path.exists(out))

    def test_help(self):
        code, out, _ = packer("--help")
        self.assertEqual(code, 0)
        for fragment in ("exit codes:", "  3  runtime or file-system failure", "packer: wrote 'OUT'", "stderr"):
            self.assertIn(fragment, out)
        for command in ("payload", "build", "list", "verify"):
            with self.subTest(command):
                code, by_help, _ = packer("help", command)
                code2, by_option, _ = packer(command, "--help")
                self.assertEqual((code, code2), (0, 0))
                self.assertEqual(by_help, by_option)
                self.assertTrue(by_help.startswith("usage: packer " + command))

    def test_every_option_is_in_its_commands_help(self):
        # The commands as the general help names them, and each one's options
        # as its synopsis names them; each must be one the command accepts and
        # must head a line of the help's option list, with its help text.
        _, general, _ = packer("--help")
        listed = general.split("commands:\n")[1].split("\n\n")[0]
        commands = [line.split()[0] for line in listed.splitlines() if line.split()[0] != "help"]
        self.assertIn("extract", commands)
        for command in commands:
            with self.subTest(command):
                _, text, _ = packer("help", command)
                synopsis, body = text.split("\n\n", 1)
                named = set(re.findall(r"--([a-z][a-z-]*)", synopsis))
                headed = dict(re.findall(r"^  --([a-z][a-z-]*)(.*(?:\n {6,}.*)*)", body, re.M))
                for name in named | set(headed):
                    _, _, err = packer(command, "--" + name)
                    self.assertNotIn("unknown option", err, name)
                for name in named:
                    self.assertTrue(name in headed, "--%s is not in the help of %s" % (name, command))
                    self.assertRegex(headed[name], r"[a-z]{3}", "--%s has no help text" % name)


def good_entries(name="app.exe", content=b"MZ tiny program"):
    return [(ENTRY_LAST, stored_crc(content), len(content), name)], content


def malformed(kind):
    """One malformed payload per row of MALFORMED."""
    entries, content = good_entries()
    frame = zstd_frame(content)
    flags, crc, size, name = entries[0]
    index_len = 16 + 2 * (len(name) + 1)
    if kind == "short header":
        return b"\0" * 15
    if kind == "index past the end":
        return make_payload(entries, frame, index_size=10_000)
    if kind == "data past the end":
        return make_payload(entries, frame, data_size=1_000_000)
    if kind == "flags 8":
        return make_payload([(8, crc, size, name)], frame)
    if kind == "name without NUL":
        return make_payload(entries, frame, index_size=index_len - 2)
    if kind == "empty name":
        return make_payload([(flags, crc, size, "")], frame)
    if kind == "name of 4096 units":
        return make_payload([(flags, crc, size, "x" * 4096)], frame)
    if kind == "entry cut short":
        return make_payload([(0, crc, size, name)], b"\0" * 10 + frame, index_size=index_len + 10,
                            data_size=len(frame))
    if kind == "no last entry":
        return make_payload([(0, crc, size, name)], frame)
    if kind == "last entry ends early":
        return make_payload(entries, b"\0\0" + frame, index_size=index_len + 2, data_size=len(frame))
    if kind == "second string":
        return make_payload([(ENTRY_LAST | 2, crc, size, name + "\0more")], frame)
    if kind == "not a zstd frame":
        return make_payload(entries, b"garbage!")
    if kind == "corrupt frame":
        # The first block's type becomes 3, which RFC 8878 reserves.
        broken = bytearray(frame)
        broken[6] |= 0x06
        return make_payload(entries, bytes(broken))
    if kind == "window above the limit":
        import shutil as tools
        import subprocess
        big = subprocess.run([tools.which("zstd"), "-q", "-c", "--no-check", "--zstd=wlog=28"], input=content,
                             capture_output=True, check=True).stdout
        return make_payload(entries, big)
    if kind == "stream too short":
        return make_payload([(flags, crc, size + 10, name)], frame)
    if kind == "wrong crc":
        return make_payload([(flags, 0x1234, size, name)], frame)
    raise KeyError(kind)


MALFORMED = [
    ("short header", "payload header rejected: total_size 15 is smaller than the 16-byte header"),
    ("index past the end", "payload header rejected: index_size 10000 exceeds total_size - 16 = "),
    ("data past the end", "payload header rejected: data_size 1000000 exceeds the "),
    ("flags 8", "malformed index entry #0 at payload offset 0x10: flags 0x8 have bits above 4 set"),
    ("name without NUL", "malformed index entry #0 at payload offset 0x10: name has no NUL before the index end"),
    ("empty name", "malformed index entry #0 at payload offset 0x10: name is empty"),
    ("name of 4096 units", "malformed index entry #0 at payload offset 0x10: name is longer than 4095 units"),
    ("entry cut short", "malformed index entry #1 at payload offset 0x30: only 10 bytes left in the index"),
    ("no last entry", "index ends at payload offset 0x30 without an entry marked last (flag 4)"),
    ("last entry ends early", "last index entry #0 at payload offset 0x10 ends at payload offset 0x30 but the "
                              "index ends at 0x32"),
    ("second string", "entry #0 carries a second string (flag 2), which the launcher refuses"),
    ("not a zstd frame", "data stream at payload offset 48 does not start with a zstd frame"),
    ("corrupt frame", "data stream cannot be decoded after "),
    ("window above the limit", "data stream cannot be decoded after 0 bytes: "),
    ("stream too short", "data stream ends after 15 bytes, within entry #0 'app.exe'"),
    ("wrong crc", "entry #0 'app.exe': content has crc32 "),
]


class MalformedListings(unittest.TestCase):
    def test_list_names_the_fault(self):
        for kind, fragment in MALFORMED:
            with self.subTest(kind):
                path = os.path.join(WORK, "malformed-%s.bin" % kind.replace(" ", "-"))
                with open(path, "wb") as f:
                    f.write(malformed(kind))
                code, _, err = packer("list", path)
                self.assertEqual(code, 1, err)
                self.assertIn("packer: error: " + fragment, err)

    def test_accepted_oddities(self):
        # What the launcher runs, list accepts (exit 0): an empty index,
        # bytes after the data stream, flag 1; and what it never checks or
        # never reads is shown as a finding: crc32 0, decompressed bytes no
        # entry claims, input after the frame that does not decode.
        entries, content = good_entries()
        frame = zstd_frame(content)
        rows = [
            ("empty index", struct.pack("<QQ", 0, 0),
             ["entries: 0", "starts: nothing", "finding: the index is empty: "]),
            ("bytes after the stream", make_payload(entries, frame, data_size=len(frame)) + b"tail",
             ["entries: 1", "finding: 16 bytes after the data stream, where the packer writes its 12-byte trailer"]),
            ("flag 1", make_payload([(ENTRY_LAST | 1, entries[0][1], len(content), "app.exe")], frame),
             ["0x5   "]),
            ("crc32 0, content not matching", make_payload([(ENTRY_LAST, 0, len(content), "app.exe")], frame),
             ["finding: entry #0 'app.exe' has crc32 0: the launcher never checks its content"]),
            ("stream longer than the entries",
             make_payload([(ENTRY_LAST, stored_crc(content[:5]), 5, "app.exe")], frame),
             ["finding: the data stream holds 10 decompressed bytes after the last entry: the launcher never "
              "reads them", "stream: 5 bytes decompressed, 10 after the last entry"]),
            ("garbage after the frame", make_payload(entries, frame + b"garbage!"),
             ["finding: the data stream has 8 bytes after its zstd frame that do not decode ("]),
        ]
        for name, blob, fragments in rows:
            with self.subTest(name):
                path = os.path.join(WORK, "odd-%s.bin" % name.replace(" ", "-").replace(",", ""))
                with open(path, "wb") as f:
                    f.write(blob)
                code, out, err = packer("list", path)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("runs: yes", out)
                for fragment in fragments:
                    self.assertIn(fragment, out)

    def test_a_payload_that_writes_outside_its_target_fails_list_and_verify_never_looks_there(self):
        # A launcher built with --unchecked writes such a file wherever its
        # name leads; list says so and fails, verify reports the entry
        # without looking at the file the name leads to.
        entries, content = good_entries()
        frame = zstd_frame(content + b"second")
        rows = [
            ("..\\outside.txt", "has the folder name '..'"),
            ("C:\\outside.txt", "holds ':' (a drive or a stream)"),
            ("\\\\server\\share\\outside.txt", "has an empty folder name"),
            ("app.exe:stream", "holds ':' (a drive or a stream)"),
            ("data/../../outside.txt", "has the folder name '..'"),
        ]
        for name, reason in rows:
            with self.subTest(name):
                blob = make_payload([(0, stored_crc(content), len(content), "app.exe"),
                                     (ENTRY_LAST, stored_crc(b"second"), 6, name)], frame)
                folder = os.path.join(WORK, "escaping", str(rows.index((name, reason))))
                shutil.rmtree(folder, ignore_errors=True)
                path = write_file(os.path.join(folder, "payload.bin"), blob)
                code, out, err = packer("list", path)
                self.assertEqual(code, 1, err)
                self.assertIn("runs: yes, but it writes outside its target directory", out)
                self.assertIn(f"finding: entry #1 '{name}' {reason}", out)
                self.assertIn("the payload writes outside its target directory", err)
                document = json.loads(packer("list", path, "--json")[1])
                self.assertEqual((document["runs"], document["writes_outside"]), (True, True))
                # A tree one level below the folder: "..\\outside.txt" names
                # a file of the right content beside it.
                write_file(os.path.join(folder, "tree", "app.exe"), content)
                write_file(os.path.join(folder, "outside.txt"), b"second")
                code, out, err = packer("verify", path, os.path.join(folder, "tree"))
                self.assertIn(f"refused: {name} (the name {reason}", out)
                self.assertIn("not looked at", out)

    def test_names_reach_the_terminal_escaped(self):
        # A payload is outside input: a name that holds an escape sequence or
        # a line break must not colour, move or split the listing.
        entries, content = good_entries()
        frame = zstd_frame(content)
        name = "bin\\evil\x1b[2J\x1b]0;title\x07\nfiles: 99.exe"
        blob = make_payload([(ENTRY_LAST, entries[0][1], len(content), name)], frame)
        path = os.path.join(WORK, "escape-in-name.bin")
        with open(path, "wb") as f:
            f.write(blob)
        code, out, err = packer("list", path)
        # Its ':' would make the launcher write a stream of a file: list fails.
        self.assertEqual(code, 1, err)
        for raw in ("\x1b", "\x07", "\nfiles: 99"):
            self.assertNotIn(raw, out)
            self.assertNotIn(raw, err)
        self.assertIn("evil\\x1b[2J\\x1b]0;title\\x07\\nfiles: 99.exe", out)


class Extract(unittest.TestCase):
    def test_gives_back_the_source_tree(self):
        payload = os.path.join(WORK, "extract.bin")
        pack(fixture_app(), payload)
        out = os.path.join(WORK, "extracted", "new")
        code, stdout, err = packer("extract", payload, out)
        self.assertEqual(code, 0, err)
        self.assertEqual(tree(out), FILES)
        self.assertEqual((stdout, err), ("", "packer: extracted '%s' into '%s': %d files, %d bytes\n" % (
            payload, out, len(FILES), sum(len(c) for c in FILES.values()))))
        # An empty folder is fine too; one that holds anything is refused untouched.
        empty = os.path.join(WORK, "extracted", "empty")
        os.makedirs(empty)
        self.assertEqual(packer("extract", payload, empty)[0], 0)
        code, _, err = packer("extract", payload, out)
        self.assertEqual(code, 2, err)
        self.assertIn("extract writes into a new or empty folder, and '%s': it is not empty" % out, err)
        self.assertEqual(tree(out), FILES)

    def test_refuses_what_would_leave_the_folder_or_fail_the_launcher(self):
        entries, content = good_entries()
        frame = zstd_frame(content + b"second")
        two = lambda first, second: make_payload([(0, stored_crc(content), len(content), first),
                                                  (ENTRY_LAST, stored_crc(b"second"), 6, second)], frame)
        rows = [
            ("climbs out", two("app.exe", "..\\outside.txt"), 1, ["entry #1 '..\\outside.txt' has the folder name '..'"]),
            ("drive", two("app.exe", "C:\\x.txt"), 1, ["entry #1 'C:\\x.txt' holds ':'"]),
            ("leading separator", two("\\app.exe", "x.txt"), 1, ["entry #0 '\\app.exe' has an empty folder name"]),
            ("a name twice", two("app.exe", "app.exe"), 1, ["name repeated: 'app.exe'"]),
            ("a name twice in other letter case", two("app.exe", "APP.EXE"), 1,
             ["names differ only in letter case: 'app.exe' and 'APP.EXE'"]),
            ("device names", two("CON", "data\\nul.txt"), 1,
             ["entry #0 'CON' names the device CON", "entry #1 'data\\nul.txt' names the device NUL"]),
            ("wrong crc", make_payload([(ENTRY_LAST, stored_crc(content) ^ 1, len(content), "app.exe")],
                                       zstd_frame(content)), 1,
             ["entry #0 'app.exe': the content does not have the CRC of the index"]),
            ("not a payload", b"not a payload at all", 1, []),
        ]
        for name, blob, code, fragments in rows:
            with self.subTest(name):
                path = os.path.join(WORK, "extract-%s.bin" % name.replace(" ", "-"))
                with open(path, "wb") as f:
                    f.write(blob)
                out = os.path.join(WORK, "refused-" + name.replace(" ", "-"))
                got, _, err = packer("extract", path, out)
                self.assertEqual(got, code, err)
                for fragment in fragments:
                    self.assertIn(fragment, err)
                self.assertEqual(tree(out) if os.path.isdir(out) else {}, {})
        self.assertFalse(os.path.exists(os.path.join(WORK, "outside.txt")))


if __name__ == "__main__":
    unittest.main()
