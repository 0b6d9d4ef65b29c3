"""The packer built for Windows from the same sources, run under Wine: it
writes the same launcher as the host's packer, byte for byte, for the same
inputs and launcher name; it reads a launcher that the host's packer built
exactly as the host's packer does (list, verify and extract); it speaks
under its own name; and from its zip it finds its runtime beside itself."""
import json
import os
import subprocess
import unittest
import zipfile

from onefile_test import build_launcher, demo_app, run, tree, windows_path
from packer_support import env, packer, pseudo_random, tiny_pe, work_dir, write_tree

WORK = work_dir()


def windows_packer(*args, program=None, runtime=True):
    """Runs the Windows packer under Wine; runtime: with ONEFILE_RUNTIME set
    to the build's runtime as Windows names it, else with none."""
    environment = dict(os.environ)
    environment.pop("ONEFILE_RUNTIME", None)
    if runtime:
        environment["ONEFILE_RUNTIME"] = windows_path(env("ONEFILE_RUNTIME"))
    done = subprocess.run([env("ONEFILE_WINE"), program or env("ONEFILE_WINDOWS_PACKER")] + list(args),
                          stdin=subprocess.DEVNULL, capture_output=True, env=environment)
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

    def test_extract_matches_the_application(self):
        folder = os.path.join(WORK, "extracted")
        code, _, err = windows_packer("extract", windows_path(self.exe), windows_path(folder))
        self.assertEqual(code, 0, err)
        self.assertEqual(tree(folder), tree(demo_app()))

    def test_builds_the_host_packers_bytes(self):
        app = os.path.join(WORK, "app")
        write_tree(app, {"tool.exe": tiny_pe(), "data/noise.bin": pseudo_random(2_500_000, 5),
                         "data/empty.txt": b"", "Ünï/x.txt": b"text"})
        icon = os.path.join(env("ONEFILE_SOURCE_DIR"), "tools", "packer", "resources", "default_artwork.png")
        rows = [
            ("defaults", []),
            ("every option", ["--company", "Ærø", "--product", "P", "--version", "2.1", "--copyright", "C",
                              "--subsystem", "console", "--arg", "{APP_DIR}\\a b", "--level", "5"]),
            ("icon and spec", ["--icon", icon, "--spec", "{PROGRAM_DIR}\\c"]),
        ]
        for name, extra in rows:
            with self.subTest(name):
                # The same launcher name: it is in the version information.
                host, native = (os.path.join(WORK, "built", name.replace(" ", "_"), side, "Tool.exe")
                                for side in ("host", "windows"))
                for path in (host, native):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                code, _, err = packer("build", "-q", "--app", app, "--main", "tool.exe", "--out", host, *extra)
                self.assertEqual(code, 0, err)
                windows_extra = [windows_path(a) if a == icon else a for a in extra]
                code, _, err = windows_packer("build", "-q", "--app", windows_path(app), "--main", "tool.exe",
                                              "--out", windows_path(native), *windows_extra)
                self.assertEqual(code, 0, err)
                with open(host, "rb") as a, open(native, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "the two packers wrote different launchers")

    def test_help_and_errors_under_its_own_name(self):
        code, out, _ = windows_packer("--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("usage: onefile-pack <command>"), out[:80])
        code, _, err = windows_packer("verify", windows_path(self.exe), windows_path(os.path.join(WORK, "none")))
        self.assertEqual(code, 1, err)
        self.assertIn("onefile-pack: error: ", err)
        self.assertIn("folder not found", err)

    def test_the_zip_finds_its_runtime_beside_itself(self):
        folder = os.path.join(WORK, "unzipped")
        with zipfile.ZipFile(env("ONEFILE_WINDOWS_ZIP")) as archive:
            archive.extractall(folder)
        program = os.path.join(folder, "onefile-pack", "bin", "onefile-pack.exe")
        runtime = os.path.join(folder, "onefile-pack", "lib", "onefile", "runtime")
        code, out, err = windows_packer("--version", program=program, runtime=False)
        self.assertEqual(code, 0, err)
        self.assertIn("in '%s' (installed)" % windows_path(runtime), out)
        exe = os.path.join(WORK, "from-zip", "Demo.exe")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        code, _, err = windows_packer("build", "-q", "--app", windows_path(demo_app()), "--main", "demo.exe",
                                      "--out", windows_path(exe), "--spec", "{PROGRAM_DIR}\\unpacked",
                                      program=program, runtime=False)
        self.assertEqual(code, 0, err)
        result = run(exe, ["--exit", "3"])
        self.assertEqual(result.code, 3, result.stderr)


if __name__ == "__main__":
    unittest.main()
