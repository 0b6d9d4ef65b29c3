"""The image the packer writes from its template, against the image the
linker makes of the same constants and resources (the test build's linker
oracle, packer_oracle: the packer with the mingw-w64 resource compiler,
assembler and linker in place of the writer, linking the runtime the
templates were linked from). Over a table of builds the two must be the
same bytes, and every written launcher of the table passes what the other
suites check of launchers, so the oracle shows where the writer went wrong."""
import os
import random
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "packer"))
sys.path.insert(0, HERE)
from onefile_test import _env, fresh_dir, make_payload, run, tiny_pe, tree, write_file  # noqa: E402
from pe_image import read_image  # noqa: E402
from signing import make_certificate  # noqa: E402
from test_image import make_dib, make_ico, rgba_png  # noqa: E402

WORK = fresh_dir("work")
APP = os.path.join(WORK, "app")
write_file(os.path.join(APP, "tool.exe"), tiny_pe() + b"stands in for the main program")
write_file(os.path.join(APP, "data", "notes.txt"), b"a data file")
write_file(os.path.join(APP, "data", "empty.txt"), b"")
ONE = os.path.join(WORK, "one")
write_file(os.path.join(ONE, "tool.exe"), tiny_pe())
PNG = write_file(os.path.join(WORK, "icon.png"), rgba_png(300, 280, lambda x, y: (x % 256, y % 256, 7, (x * y) % 256)))
ICO = write_file(os.path.join(WORK, "icon.ico"), make_ico([(32, make_dib(32, 32, lambda x, y: (9, 8, 7, 200))),
                                                            (16, make_dib(16, 4, lambda x, y: (x + y) % 4,
                                                                          palette=[(0, 0, 0), (255, 0, 0),
                                                                                   (0, 255, 0), (0, 0, 255)]))]))
# A splash picture with transparent parts and rows of differing colours, so
# that the rows' order and the blending over white both show in its bytes;
# its width no multiple of 4 and its byte count no multiple of 16.
SPLASH = write_file(os.path.join(WORK, "splash.png"), rgba_png(37, 11, lambda x, y: (x * 7 % 256, y * 23, 99, (x + y) * 9 % 256)))
EMPTY_PAYLOAD = write_file(os.path.join(WORK, "empty.payload"), make_payload([{"name": "empty.exe"}]))
# Long fixed arguments put the array of their addresses on a later page of
# the payload section than the record, so that the base relocations span
# two pages.
LONG = "x" * 3000
OVER_100_MB = 105 * 1000 * 1000


def big_payload():
    """A payload of more than 100 MB: pseudo-random bytes, which no level shrinks."""
    path = os.path.join(WORK, "big.payload")
    if not os.path.exists(path):
        app = os.path.join(WORK, "big")
        write_file(os.path.join(app, "tool.exe"), tiny_pe())
        write_file(os.path.join(app, "blob.bin"), random.Random(7).randbytes(OVER_100_MB))
        subprocess.run([_env("ONEFILE_PACKER"), "payload", "-q", "--app", app, "--main", "tool.exe",
                        "--out", path, "--level", "1"], check=True, stdin=subprocess.DEVNULL)
    return path


BUILDS = [
    ("an app of one file", ["--app", ONE, "--main", "tool.exe"]),
    ("an app with an empty file", ["--app", APP, "--main", "tool.exe"]),
    ("a payload of one empty file", ["--payload", EMPTY_PAYLOAD]),
    ("every identity option", ["--app", APP, "--main", "tool.exe", "--company", 'Halvorn "Q" \\new Ærø, LLC',
                               "--product", "Brisvane Quintell", "--version", "65535.0.7.65535",
                               "--copyright", "© 2026 😀"]),
    ("no company nor copyright", ["--app", APP, "--main", "tool.exe", "--product", "P", "--version", "1"]),
    ("a spec of its own", ["--app", APP, "--main", "tool.exe", "--spec", "{PROGRAM_DIR}\\cache {PID}"]),
    ("a PNG icon", ["--app", APP, "--main", "tool.exe", "--icon", PNG]),
    ("an .ico icon", ["--app", APP, "--main", "tool.exe", "--icon", ICO]),
    ("windows subsystem", ["--app", APP, "--main", "tool.exe", "--subsystem", "windows"]),
    ("console subsystem", ["--app", APP, "--main", "tool.exe", "--subsystem", "console"]),
    ("one --arg", ["--app", APP, "--main", "tool.exe", "--arg", "{APP_DIR}\\x.js"]),
    ("several --arg", ["--app", APP, "--main", "tool.exe", "--arg", "a b", "--arg", "", "--arg", "ü\"q"]),
    ("--arg texts past a page", ["--app", APP, "--main", "tool.exe", "--arg", LONG, "--arg", LONG, "--arg", "z"]),
    # Without --spec each build above unpacks to the default folder, keyed
    # to the payload's hash; here with every identity text it is made of.
    ("the default spec with its payload hash", ["--app", APP, "--main", "tool.exe", "--company", "Halvorn",
                                                "--product", "Quintell", "--version", "4.1"]),
    ("a text --version", ["--app", APP, "--main", "tool.exe", "--version", "1.2.3-beta"]),
    ("--description", ["--app", APP, "--main", "tool.exe", "--description", "Brisvane's sorter ü"]),
    ("--keep-old-versions", ["--app", APP, "--main", "tool.exe", "--keep-old-versions"]),
    ("--no-progress", ["--app", APP, "--main", "tool.exe", "--no-progress"]),
    ("--splash", ["--app", APP, "--main", "tool.exe", "--subsystem", "windows", "--splash", SPLASH]),
    ("--splash with --arg", ["--app", APP, "--main", "tool.exe", "--subsystem", "windows", "--splash", SPLASH,
                             "--arg", LONG, "--keep-old-versions", "--version", "3.0-rc1"]),
]


def build(packer, out, args):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    done = subprocess.run([packer, "build", "-q", "--out", out] + args, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (packer, done.returncode, done.stderr))
    with open(out, "rb") as f:
        return f.read()


def first_difference(written, linked, path):
    """Where two images differ first, by section, for the failure message."""
    if len(written) != len(linked):
        return "lengths %d (written) and %d (linked)" % (len(written), len(linked))
    at = next(i for i in range(len(written)) if written[i] != linked[i])
    place = "the headers"
    for s in read_image(path).sections:
        if s.raw_pointer <= at < s.raw_pointer + s.raw_size:
            place = "%s + 0x%x" % (s.name, at - s.raw_pointer)
    return "first at file offset 0x%x (%s), %d bytes in all" % (
        at, place, sum(1 for a, b in zip(written, linked) if a != b))


class WrittenAgainstLinked(unittest.TestCase):
    def check(self, name, args, sign=None):
        folder = os.path.join(WORK, "out", name.replace(" ", "_"))
        # The same launcher name for both: it is in the version information.
        written_path, linked_path = os.path.join(folder, "written", "Tool.exe"), os.path.join(folder, "linked", "Tool.exe")
        written = build(_env("ONEFILE_PACKER"), written_path, args)
        linked = build(_env("ONEFILE_ORACLE_PACKER"), linked_path, args)
        if sign is not None:
            written, linked = sign(written_path), sign(linked_path)
        if written != linked:
            self.fail("%s: %s" % (name, first_difference(written, linked, written_path)))
        return written_path

    def test_table(self):
        for name, args in BUILDS:
            with self.subTest(name):
                self.check(name, args)

    def test_over_100_mb(self):
        exe = self.check("over 100 MB", ["--payload", big_payload(), "--spec", "{PROGRAM_DIR}\\big"])
        self.assertGreater(os.path.getsize(exe), OVER_100_MB)

    def test_signed(self):
        cert, key = make_certificate(fresh_dir("certificate"))

        def sign(path):
            signed = path + ".signed"
            # A fixed signing time: the signature is then a function of the image alone.
            subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-time", "1767225600",
                            "-in", path, "-out", signed], check=True, capture_output=True, stdin=subprocess.DEVNULL)
            with open(signed, "rb") as f:
                return f.read()

        self.check("signed", ["--app", APP, "--main", "tool.exe"], sign)

    def test_written_launchers_run(self):
        # The written side of the table's launchers with a real program: the
        # pointers of the constants, the payload and the relocations as the
        # loader sees them, at a base the loader chose.
        demo = _env("ONEFILE_DEMO_APP")
        for name, extra in [("plain", []), ("args past a page", ["--arg", LONG, "--arg", "{APP_DIR}"]),
                            ("windows", ["--subsystem", "windows"])]:
            with self.subTest(name):
                folder = os.path.join(WORK, "run", name.replace(" ", "_"))
                exe = os.path.join(folder, "Demo.exe")
                build(_env("ONEFILE_PACKER"), exe, ["--app", demo, "--main", "demo.exe", "--level", "1",
                                                    "--spec", "{PROGRAM_DIR}\\unpacked"] + extra)
                result = run(exe, ["--exit", "6"])
                self.assertEqual(result.code, 6, result.stderr)
                self.assertEqual(tree(os.path.join(folder, "unpacked")), tree(demo))
                if extra[:1] == ["--arg"]:
                    self.assertIn(LONG.encode(), result.stdout)


if __name__ == "__main__":
    unittest.main()
