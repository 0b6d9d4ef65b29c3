#!/usr/bin/env python3
"""The packer's global flags: --version names the packer's and the launcher
runtime's versions; --quiet and --verbose, before or after the command;
the progress bar on terminals of several widths never reaches the last
column, so it never wraps, and it follows what the compressor's workers
have finished, not what they were handed."""
import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import time
import unittest

from packer_support import env, packer, pseudo_random, tiny_pe, work_dir, write_tree

WORK = work_dir()
APP = os.path.join(WORK, "app")
with open(os.path.join(env("ONEFILE_DEMO_APP"), "demo.exe"), "rb") as f:
    write_tree(APP, {"bin/app.exe": f.read(), "data/noise.bin": pseudo_random(3_000_000, 7)})


def source_version():
    with open(os.path.join(env("ONEFILE_SOURCE_DIR"), "CMakeLists.txt")) as f:
        return re.search(r"project\(onefile VERSION (\S+)", f.read()).group(1)


def runtime_version():
    with open(os.path.join(env("ONEFILE_RUNTIME"), "version.txt")) as f:
        return f.read().strip()


class Version(unittest.TestCase):
    def test_version_names_packer_and_runtime(self):
        code, out, err = packer("--version")
        self.assertEqual((code, err), (0, ""))
        # The commit the packer was built from, as git names it.
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=env("ONEFILE_SOURCE_DIR"), capture_output=True,
                              text=True, check=True).stdout.strip()
        version = "%s (commit %s" % (source_version(), head[:12])
        lines = out.splitlines()
        self.assertRegex(lines[0], r"^onefile-pack %s(-dirty)?\)$" % re.escape(version))
        self.assertEqual(lines[1:], ["launcher runtime %s in '%s' (ONEFILE_RUNTIME)"
                                     % (lines[0][len("onefile-pack "):], env("ONEFILE_RUNTIME"))])

        missing = os.path.join(WORK, "no-runtime")
        code, out, _ = packer("--version", environment=dict(os.environ, ONEFILE_RUNTIME=missing))
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines()[1], "launcher runtime: not found in '%s' (ONEFILE_RUNTIME)" % missing)
        self.assertEqual(packer("--version", "extra")[0], 2)

    def test_a_tree_without_git_says_so(self):
        # The rule the build runs for the version text, on a folder that no
        # git repository holds.
        tree = os.path.join(WORK, "no-git")
        os.makedirs(tree, exist_ok=True)
        script = os.path.join(env("ONEFILE_SOURCE_DIR"), "cmake", "built_from.cmake")
        # git looks no further up than the folder's parent, below which the checkout is not.
        done = subprocess.run(["cmake", "-DPROJECT_VERSION=" + source_version(), "-DONEFILE_TREE=" + tree,
                               "-P", script], capture_output=True, text=True,
                              env=dict(os.environ, GIT_CEILING_DIRECTORIES=WORK))
        self.assertEqual((done.returncode, done.stderr),
                         (0, source_version() + " (built from a tree without git: commit unknown)\n"))


class Verbosity(unittest.TestCase):
    def test_quiet_and_verbose_anywhere(self):
        rows = [
            # flags before the command, flags after it, what stderr must be
            (["--quiet"], [], "quiet"),
            ([], ["-q"], "quiet"),
            ([], [], "normal"),
            (["-v"], [], "verbose"),
            ([], ["--verbose"], "verbose"),
        ]
        for index, (before, after, expect) in enumerate(rows):
            with self.subTest(before=before, after=after):
                out = os.path.join(WORK, "v%d.exe" % index)
                code, stdout, err = packer(*before, "build", "--app", APP, "--main", "bin/app.exe",
                                           "--out", out, "--level", "1", *after)
                self.assertEqual(code, 0, err)
                self.assertEqual(stdout, "")
                self.assertTrue(os.path.isfile(out))
                lines = err.splitlines()
                if expect == "quiet":
                    self.assertEqual(lines, [])
                elif expect == "normal":
                    self.assertEqual(len(lines), 3, err)
                    self.assertTrue(lines[0].startswith("packer: built '%s': 2 files, " % out), err)
                    self.assertTrue(lines[1].startswith("packer: unpacks into "), err)
                    self.assertRegex(lines[2], r"^packer: (windows|console) launcher \(", err)
                else:
                    self.assertEqual(lines[0], "packer: launcher runtime %s in '%s' (ONEFILE_RUNTIME)"
                                     % (runtime_version(), env("ONEFILE_RUNTIME")))
                    self.assertTrue(lines[-3].startswith("packer: built "), err)

        code, _, err = packer("-q", "build", "--app", APP, "--main", "bin/app.exe", "--out",
                              os.path.join(WORK, "both.exe"), "-v")
        self.assertEqual(code, 2)
        self.assertIn("--quiet and --verbose exclude each other", err)
        self.assertFalse(os.path.exists(os.path.join(WORK, "both.exe")))
        # Errors stay under --quiet.
        code, _, err = packer("--quiet", "payload", "--app", os.path.join(WORK, "missing"), "--main", "x.exe",
                              "--out", os.path.join(WORK, "x.payload"))
        self.assertEqual(code, 1)
        self.assertIn("packer: error: ", err)


def run_on_terminal(columns, *args, timeline=None):
    """Runs the packer with stderr on a pseudo-terminal of the given width;
    returns (exit code, everything written to the terminal). A list given as
    timeline gets (seconds since the start, text) for every read."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    environment = dict(os.environ)
    environment.pop("COLUMNS", None)
    process = subprocess.Popen([env("ONEFILE_PACKER"), *args], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=slave, env=environment)
    os.close(slave)
    started = time.monotonic()
    written = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        written += chunk
        if timeline is not None:
            timeline.append((time.monotonic() - started, chunk.decode("utf-8", "replace")))
    os.close(master)
    return process.wait(), written.decode("utf-8", "replace")


class ProgressWidth(unittest.TestCase):
    def test_bar_fits_the_terminal(self):
        for columns in (200, 80, 40, 24, 12, 5):
            with self.subTest(columns=columns):
                out = os.path.join(WORK, "p%d.payload" % columns)
                code, written = run_on_terminal(columns, "payload", "--app", APP, "--main", "bin/app.exe",
                                                "--out", out, "--level", "3")
                self.assertEqual(code, 0, written)
                # The terminal turns the summary's LF into CR LF.
                bar, _, summary = written.rpartition("\r\x1b[K")
                self.assertTrue(summary.startswith("packer: wrote "), written)
                drawn = [piece.replace("\x1b[K", "") for piece in bar.split("\r") if piece]
                self.assertGreater(len(drawn), 0, written)
                for line in drawn:
                    self.assertNotIn("\n", line)
                    self.assertLessEqual(len(line), columns - 1, repr(line))
                if columns >= 24:
                    self.assertRegex(drawn[-1], r"^\[[#-]+\] +\d+\.\d%")
                if columns >= 80:
                    self.assertRegex(drawn[-1], r"MB/s +(\d+:\d\d|--:--) left$")

    def test_bar_follows_the_compressed_bytes(self):
        # Incompressible data in three jobs for two workers: they take in the
        # whole input at once, and compressing it is most of the run.
        app = os.path.join(WORK, "slow")
        write_tree(app, {"run.exe": tiny_pe(), "data.bin": os.urandom(40_000_000)})
        timeline = []
        code, written = run_on_terminal(100, "payload", "--app", app, "--main", "run.exe", "--out",
                                        os.path.join(WORK, "slow.payload"), "--level", "12", "--threads", "2",
                                        timeline=timeline)
        self.assertEqual(code, 0, written)
        drawn = [(at, float(percent)) for at, text in timeline for percent in re.findall(r"(\d+\.\d)%", text)]
        self.assertEqual([p for _, p in drawn], sorted(p for _, p in drawn), drawn)
        self.assertTrue(any(25 <= p < 90 for _, p in drawn), drawn)
        finished = timeline[-1][0]
        nearly = min(at for at, p in drawn + [(finished, 100.0)] if p >= 90)
        self.assertGreater(nearly, 0.4 * finished, drawn)

    def test_quiet_draws_no_bar(self):
        code, written = run_on_terminal(80, "--quiet", "payload", "--app", APP, "--main", "bin/app.exe",
                                        "--out", os.path.join(WORK, "q.payload"), "--level", "3")
        self.assertEqual((code, written), (0, ""))


if __name__ == "__main__":
    unittest.main()
