"""The packer built for Windows from the same sources, run under Wine: it
reads a launcher that the host's packer built exactly as the host's packer
does (list and verify, in text and JSON), and speaks under its own name.
Packing itself needs a zstd with worker threads, which the mingw build of
the launcher's decoder leaves out, so it is not run here."""
import json
import os
import subprocess
import unittest

from onefile_test import build_launcher, run, windows_path
from packer_support import env, packer, work_dir

WORK = work_dir()


def windows_packer(*args):
    done = subprocess.run([env("ONEFILE_WINE"), env("ONEFILE_WINDOWS_PACKER")] + list(args),
                          stdin=subprocess.DEVNULL, capture_output=True)
    # Text mode on Windows writes CR LF.
    return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            done.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


class WindowsNativePacker(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = build_launcher(os.path.join(WORK, "Launcher.exe"), spec="{PROGRAM_DIR}\\cache",
                                 extra=["--level", "3"])
        result = run(cls.exe, ["--exit", "0"])
        if result.code != 0:
            raise AssertionError(result)
        cls.cache = os.path.join(WORK, "cache")

    def test_reports_match_the_host_packer(self):
        for command, args in (("list", [self.exe]), ("verify", [self.exe, self.cache])):
            with self.subTest(command=command):
                code, out, err = windows_packer(command, "--json", *map(windows_path, args))
                host_code, host_out, host_err = packer(command, "--json", *args)
                self.assertEqual((code, err), (host_code, host_err))
                native, host = json.loads(out), json.loads(host_out)
                # The only difference: the paths each packer was given.
                for document in (native, host):
                    for key in ("file", "launcher", "folder", "path"):
                        document.pop(key, None)
                self.assertEqual(native, host)

    def test_help_and_errors_under_its_own_name(self):
        code, out, _ = windows_packer("--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("usage: packer <command>"), out[:80])
        code, _, err = windows_packer("verify", windows_path(self.exe), windows_path(os.path.join(WORK, "none")))
        self.assertEqual(code, 1, err)
        self.assertIn("packer: error: ", err)
        self.assertIn("folder not found", err)


if __name__ == "__main__":
    unittest.main()
