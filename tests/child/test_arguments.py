"""The child's command line, end to end: a launcher whose payload is the demo
application passes its arguments on, and the demo reports what it got, split
both by the C run time (__wargv) and by CommandLineToArgvW. Launchers whose
main program is one of Wine's own programs that read their command line as
text (cmd.exe, xcopy.exe) must behave exactly as the program run directly."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (build_launcher, fresh_dir, parse_demo, run, tree, windows_path,  # noqa: E402
                          write_file)

COMMAND_LINE_UNITS = 32767  # with the NUL: the most the system takes

# One list holding every kind of unit the quoting treats specially, so that
# an argument that is lost or split shifts everything after it.
AWKWARD = [
    "plain", "a b", "a\tb", "a\nb", "a\vb", 'a"b', 'a\\"b', 'a\\\\"b', '"', '\\"',
    "dir with blank\\", "dir with blanks\\\\", "C:\\dir\\", "\\\\server\\share", "x\\\\y",
    "", " ", "  lead and trail  ", "-", "--exit", "ünïcödé €", "astral \U0001F600", "lone \ud800 half",
    "=", "%PATH%", "^&|<>", "'single'", "end\\",
]

ARGUMENT_LISTS = [
    ("every awkward argument at once", AWKWARD),
    ("no argument at all", []),
    ("one empty argument", [""]),
    ("empty arguments around others", ["", "a", "", "", "b c", ""]),
    ("an argument of blanks only", ["   "]),
    ("quotes only", ['""', '"""', '\\""']),
]

# Command lines that no standard quoting produces; the launcher passes on its
# text after the program name unchanged, so the child's C run time splits
# them exactly as the launcher's own did.
RAW_TAILS = [
    'a"b c"d',
    '"a\\"b" \\\\"c d"',
    '\ta\t\tb   ',
    '"unterminated quote',
    '"a""b" c""d',
    '\\\\server\\share\\ "x\\\\" "y\\\\\\"',
    '"" ""x',
    'x"" "',
]
RAW_LINES = ["x -- " + tail for tail in RAW_TAILS] + [
    '"l.exe"x -- a',           # text glued to a quoted program name belongs to it
    'a"b c"d -- x',            # quotes inside the program name
    '"l.e xe" -- "a""b" c""d',  # "" inside quotes: one literal quote for the C run time
    "l.exe\t\t--   a\t b   ",   # runs of blanks and tabs, trailing blanks
    "l.exe",
    "l.exe ",
    "l.exe \t",
    '"unterminated program name -- a',
]

WINE_PROGRAMS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def setUpModule():
    global LAUNCHER, LAUNCHER_DIR
    # A blank in the directory makes the module path need quotes itself.
    LAUNCHER_DIR = fresh_dir("launcher dir with blank")
    LAUNCHER = build_launcher(os.path.join(LAUNCHER_DIR, "l.exe"), spec="{PROGRAM_DIR}\\cache")
    first = run(LAUNCHER, ["--exit", "0"])
    if first.code != 0:
        raise RuntimeError(f"demo launcher does not run: {first}")


def module_path():
    return windows_path(LAUNCHER)


class ArgumentsReachTheChild(unittest.TestCase):
    def child_of(self, result):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.code, 0)
        report = parse_demo(result.stdout)
        self.assertTrue(report.ended, result.stdout[-400:])
        return report

    def test_argument_lists_come_back_unchanged(self):
        for name, arguments in ARGUMENT_LISTS:
            with self.subTest(name):
                # "--" keeps the demo from reading any argument as its option.
                passed = ["--"] + arguments if arguments else []
                child = self.child_of(run(LAUNCHER, passed))
                self.assertEqual(child.args, [module_path()] + passed)
                self.assertEqual(child.shell_args, child.args)

    def test_raw_command_lines_reach_the_child_as_the_launcher_received_them(self):
        demo = os.path.join(os.environ["ONEFILE_DEMO_APP"], "demo.exe")
        quoted_module = f'"{module_path()}"'
        for cmdline in RAW_LINES:
            with self.subTest(cmdline):
                direct = self.child_of(run(demo, cmdline=cmdline))
                child = self.child_of(run(LAUNCHER, cmdline=cmdline))
                self.assertEqual(child.args[0], module_path())
                self.assertEqual(child.args[1:], direct.args[1:])
                # Nothing but the program name was replaced: the rest of the
                # line is the launcher's own, unit for unit.
                self.assertTrue(child.cmdline.startswith(quoted_module), child.cmdline)
                rest = child.cmdline[len(quoted_module):]
                self.assertTrue(cmdline.endswith(rest), rest)
                self.assertTrue(rest == "" or rest[0] in " \t", rest)

    def test_first_argument_is_the_module_path_however_the_launcher_was_named(self):
        typed_names = [
            ("relative name without .exe", "l", LAUNCHER_DIR),
            ("relative name with .exe", "l.exe", LAUNCHER_DIR),
            ("relative path from the parent", "..\\launcher dir with blank\\l", os.path.dirname(LAUNCHER_DIR)),
            ("full path", module_path(), None),
            ("a name that is no file at all", "some other name", None),
        ]
        for name, typed, cwd in typed_names:
            with self.subTest(name):
                quoted = f'"{typed}"' if " " in typed else typed
                child = self.child_of(run(LAUNCHER, cmdline=quoted + " -- after", cwd=cwd))
                self.assertEqual(child.args, [module_path(), "--", "after"])
                # The blank in the directory puts the path in quotes.
                self.assertTrue(child.cmdline.startswith(f'"{module_path()}" '), child.cmdline)
                self.assertEqual(child.env["TOLVEN_ORIGINAL_ARGV0"], typed)


def wine_program_launcher(name):
    """A launcher whose main program is Wine's own name.exe."""
    app = fresh_dir(name + " app")
    shutil.copy(os.path.join(WINE_PROGRAMS, name + ".exe"), app)
    return build_launcher(os.path.join(fresh_dir(name + " launcher"), name + ".exe"), app=app,
                          main=name + ".exe", spec="{PROGRAM_DIR}\\cache")


class ProgramsThatReadTheirLineAsText(unittest.TestCase):
    """Each line runs through the launcher and through the program itself:
    standard output, standard error and exit code must be identical."""

    def assert_same_run(self, program, launcher, tail, cwd=None):
        direct = run(program, cmdline=os.path.basename(program) + " " + tail, cwd=cwd)
        through = run(launcher, cmdline="launcher.exe " + tail, cwd=cwd)
        self.assertEqual((through.stdout, through.stderr, through.code),
                         (direct.stdout, direct.stderr, direct.code))
        return direct

    def test_cmd_exe(self):
        launcher = wine_program_launcher("cmd")
        scripts = fresh_dir("sub dir")
        write_file(os.path.join(scripts, "t.bat"),
                   b"@echo off\r\necho [%1] [%2] [%3]\r\nexit /b 3\r\n")
        script = windows_path(os.path.join(scripts, "t.bat"))
        rows = [
            # (tail, standard output of the program run directly)
            ('/c echo "a&b"', b'"a&b"\r\n'),  # quoted text stays text, never a command
            ("/c echo a   b\t c", b"a   b\t c\r\n"),
            ('/c echo ""a" b"', b'""a" b"\r\n'),
            ('/s /c ""' + script + '" "first arg" second"', b'["first arg"] [second] []\r\n'),
            ("/c exit 7", b""),
        ]
        cmd = os.path.join(WINE_PROGRAMS, "cmd.exe")
        for tail, output in rows:
            with self.subTest(tail):
                direct = self.assert_same_run(cmd, launcher, tail)
                self.assertEqual(direct.stdout, output)
        self.assertEqual(self.assert_same_run(cmd, launcher, rows[-1][0]).code, 7)

    def test_xcopy_exe(self):
        launcher = wine_program_launcher("xcopy")
        xcopy = os.path.join(WINE_PROGRAMS, "xcopy.exe")
        copied = []
        for how in ("directly", "through the launcher"):
            cwd = fresh_dir("xcopy " + how)
            write_file(os.path.join(cwd, "src dir", "a.txt"), b"a")
            write_file(os.path.join(cwd, "src dir", "deep", "b.txt"), b"b")
            copied.append(cwd)
        tail = '"src dir\\*" "dst dir\\" /s /i /y'
        direct = run(xcopy, cmdline="xcopy.exe " + tail, cwd=copied[0])
        through = run(launcher, cmdline="launcher.exe " + tail, cwd=copied[1])
        self.assertEqual(direct.code, 0, direct.stdout)
        self.assertEqual((through.stdout, through.stderr, through.code),
                         (direct.stdout, direct.stderr, direct.code))
        for cwd in copied:
            self.assertEqual(tree(os.path.join(cwd, "dst dir")), {"a.txt": b"a", "deep/b.txt": b"b"})


class CommandLineLimit(unittest.TestCase):
    def run_with_child_command_line_of(self, units):
        """Runs the launcher so that the child's command line, as the launcher
        builds it, is `units` long; the launcher's own stays far shorter."""
        head = f'"{module_path()}" --'
        padding = "a" * (units - len(head) - 1)
        return run(LAUNCHER, cmdline="l -- " + padding, cwd=LAUNCHER_DIR), head + " " + padding

    def test_a_full_command_line_buffer_starts_the_child(self):
        result, expected = self.run_with_child_command_line_of(COMMAND_LINE_UNITS - 1)
        self.assertEqual(result.code, 0, result.stderr)
        child = parse_demo(result.stdout)
        self.assertTrue(child.ended)
        # Every unit arrives: a line the system would cut is never handed to it.
        self.assertEqual(child.cmdline, expected)

    def test_one_unit_more_stops_before_any_child(self):
        result, _ = self.run_with_child_command_line_of(COMMAND_LINE_UNITS)
        self.assertEqual(result.code, 3)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
