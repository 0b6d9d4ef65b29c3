"""Target directories that are deep (past 260 units) or not ASCII (Latin-1
and CJK) unpack completely and run, a later start unpacks nothing there, and
an error line that names such a path is written as the launcher writes
every line: a unit above 0xFF ends it right there, and the exit code is
still 2.

Wine 8.0 cannot start a program whose full path is 260 units or longer:
CreateProcessW fails with error 2, 6 or 123 (which one depends on the
launcher's image, on WINEDEBUG and on the length of the folder the tests run
in); neither the "\\\\?\\" form, nor the short form from GetShortPathNameW,
nor longPathAware in the manifest helps. So past 260 units the tree is
unpacked and checked, and the launch fails with the launch error, which
names the cause: error 206, the path too long, not "file not found" for a
file that is there."""
import os
import re
import unittest

from stress_support import (CHILD_EXIT, _env, build_launcher, demo_app, fresh_dir, hashed_tree, parse_demo, run,
                            split_temporaries, windows_path, write_file)

LAUNCH_FAILED = re.compile(rb"Error, couldn't launch child \(\[Error (\d+)\] [^\r\n]*\)\r\n")
PATH_TOO_LONG = 206  # ERROR_FILENAME_EXCED_RANGE
WINE_PATH_LIMIT = 260  # units of a program path that Wine can no longer start
HELD = "data/readme.txt"
OLD_NS = 978_307_200 * 1_000_000_000  # 2001: a time no run stamps


def deep_spec(folder, length):
    """A spec under {PROGRAM_DIR} (folder) whose target directory is exactly
    length units long, in levels of at most 100 units."""
    room = length - len(windows_path(folder))
    levels = []
    while room > 0:
        level = min(room - 1, 100)
        if room - 1 - level in range(1, 3):  # no level may end up too short to hold a name
            level -= 3
        levels.append(f"{len(levels):02d}".ljust(level, "x"))
        room -= 1 + level
    spec = "{PROGRAM_DIR}\\" + "\\".join(levels)
    assert len(windows_path(folder)) + len(spec) - len("{PROGRAM_DIR}") == length
    return spec, os.path.join(folder, *levels)


def snapshot(directory):
    return {n: os.stat(os.path.join(directory, *n.split("/"))).st_mtime_ns for n in hashed_tree(directory)}


class TargetPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = hashed_tree(demo_app())

    def launcher(self, folder, length=None):
        """A launcher in folder whose target directory is length units long,
        or folder\\cache. @return (launcher, target directory)."""
        spec, target = deep_spec(folder, length) if length else ("{PROGRAM_DIR}\\cache",
                                                                  os.path.join(folder, "cache"))
        return build_launcher(os.path.join(folder, "launcher.exe"), spec=spec), target

    def assert_unpacked(self, target):
        finals, temporaries = split_temporaries(hashed_tree(target))
        self.assertEqual((finals, temporaries), (self.source, {}))

    def hold_wrong_file(self, target, exe):
        """The result of a start that must replace HELD while another process
        holds it open without FILE_SHARE_DELETE, so that its move is refused
        and the file in place is wrong."""
        held = os.path.join(target, *HELD.split("/"))
        write_file(held, b"not the file the payload holds")
        os.utime(held, ns=(OLD_NS, OLD_NS))
        result = run(_env("ONEFILE_UNPACK_HOLDER"), [windows_path(held), windows_path(exe), "--exit",
                                                      str(CHILD_EXIT)])
        return result, windows_path(held)

    def test_target_directories_that_launch(self):
        cases = [
            # (case, folder name, target directory length or None for
            # {PROGRAM_DIR}\cache)
            # demo.exe stays within Wine's limit, the data files go past 260.
            ("deep data files", "deep-data", WINE_PATH_LIMIT - 1 - len("\\demo.exe")),
            ("Latin-1 and CJK", "Grüße 日本語 데이터", None),
        ]
        for case, name, length in cases:
            with self.subTest(case):
                exe, target = self.launcher(fresh_dir(name), length)
                result = run(exe, ["--exit", str(CHILD_EXIT)])
                self.assertEqual((result.code, result.stderr), (CHILD_EXIT, b""))
                # The child was started from the target directory, spelled unit for unit.
                self.assertEqual(parse_demo(result.stdout).exe, windows_path(os.path.join(target, "demo.exe")))
                self.assertGreater(max(len(windows_path(os.path.join(target, n))) for n in self.source),
                                   WINE_PATH_LIMIT if length else 0)
                self.assert_unpacked(target)
                before = snapshot(target)
                self.assertEqual(run(exe, ["--exit", str(CHILD_EXIT)]).code, CHILD_EXIT)
                self.assertEqual(snapshot(target), before)

    def test_target_directory_past_the_limit_unpacks_but_cannot_launch(self):
        exe, target = self.launcher(fresh_dir("deep"), 300)
        for start in ("first", "second"):
            with self.subTest(start):
                result = run(exe, ["--exit", str(CHILD_EXIT)])
                line = LAUNCH_FAILED.fullmatch(result.stderr)
                self.assertIsNotNone(line, result)
                self.assertEqual((result.code, result.stdout), (2, b""))
                self.assertEqual(int(line.group(1)), PATH_TOO_LONG, result.stderr)
                self.assert_unpacked(target)
                if start == "first":
                    before = snapshot(target)
                else:
                    self.assertEqual(snapshot(target), before)

    def test_error_line_naming_the_target_directory(self):
        cases = [
            # (case, folder name, target directory length or None)
            ("deep: the whole line", "deep-error", 300),
            ("CJK: cut before the first unit above 0xFF", "Grüße 日本語 error", None),
        ]
        for case, name, length in cases:
            with self.subTest(case):
                exe, target = self.launcher(fresh_dir(name), length)
                run(exe, ["--exit", str(CHILD_EXIT)])
                self.assert_unpacked(target)
                result, held = self.hold_wrong_file(target, exe)
                line = ("Error, failed to open '" + held + "' for writing. ([Error 5] Access denied.; another program "
                        "has the file open, likely a running copy of this application)\r\n")
                wide = next((i for i, u in enumerate(line) if ord(u) > 0xFF), len(line))
                self.assertEqual(wide == len(line), length is not None)
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (2, b"", line[:wide].encode("latin-1")))
                self.assertEqual(split_temporaries(hashed_tree(target))[1], {})


if __name__ == "__main__":
    unittest.main()
