"""The child's command line, end to end: a launcher whose payload is the demo
application passes its arguments on, and the demo reports what it got, split
both by the C run time (__wargv) and by CommandLineToArgvW."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import build_launcher, fresh_dir, parse_demo, run, windows_path  # noqa: E402

COMMAND_LINE_UNITS = 32768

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

# Command lines that no standard quoting produces; the launcher must pass on
# whatever CommandLineToArgvW made of them.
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

    def test_raw_command_lines_come_back_as_the_launcher_split_them(self):
        demo = os.path.join(os.environ["ONEFILE_DEMO_APP"], "demo.exe")
        for tail in RAW_TAILS:
            with self.subTest(tail):
                cmdline = "x -- " + tail
                # The demo run directly says how CommandLineToArgvW splits it.
                reference = self.child_of(run(demo, cmdline=cmdline)).shell_args[1:]
                child = self.child_of(run(LAUNCHER, cmdline=cmdline))
                self.assertEqual(child.args, [module_path()] + reference)
                self.assertEqual(child.shell_args, child.args)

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
        # Wine's CreateProcessW passes at most 32,766 units: the last one is
        # dropped on the way, the rest arrives as it was built.
        self.assertGreaterEqual(len(child.cmdline), COMMAND_LINE_UNITS - 2)
        self.assertTrue(expected.startswith(child.cmdline))

    def test_one_unit_more_stops_before_any_child(self):
        result, _ = self.run_with_child_command_line_of(COMMAND_LINE_UNITS)
        self.assertEqual(result.code, 3)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
