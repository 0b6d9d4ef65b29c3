"""Applications run by a runtime: the launcher puts the build's fixed
arguments (`packer build --arg`) after argument 0 and before the user's own
text, with {APP_DIR} expanded to the folder the application was unpacked
into. Wine's own cmd.exe runs a script of the payload, the demo shows the
arguments as its C run time split them, and the packer refuses any other
brace."""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (build_launcher, demo_app, fresh_dir, parse_demo, run, tree,  # noqa: E402
                          windows_path, write_file)

WINE_PROGRAMS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
COMMAND_LINE_UNITS = 32767  # with the NUL: the most the system takes

# Prints where it was found and its first three arguments, and exits with
# the first. Only for folders whose names echo can print bare.
RUN_CMD = b"@echo off\r\necho script=%~f0\r\necho args=[%1] [%2] [%3]\r\nexit /b %1\r\n"


def packer(*args):
    done = subprocess.run([os.environ["ONEFILE_PACKER"]] + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def with_arguments(*arguments):
    return [item for argument in arguments for item in ("--arg", argument)]


def quoted_length(path):
    return len(path) + 2 if " " in path else len(path)


class CmdScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = fresh_dir("cmd app")
        shutil.copy(os.path.join(WINE_PROGRAMS, "cmd.exe"), cls.app)
        write_file(os.path.join(cls.app, "run.cmd"), RUN_CMD)

    def test_the_script_is_found_wherever_the_application_was_unpacked(self):
        # The recipe: the line after /c begins with '@', not with the quote
        # the launcher puts around {APP_DIR}, so cmd.exe strips no quote and
        # the caller's quoted argument stays one.
        rows = [
            ("blank", "{PROGRAM_DIR}\\cache with blank", "cache with blank", ["7", "two words"],
             b'args=[7] ["two words"] []', 7),
            ("plain", "{PROGRAM_DIR}\\c2\\{VERSION}", "c2/0.0.0.0", ["9", "two words"],
             b'args=[9] ["two words"] []', 9),
        ]
        for name, spec, target, user_arguments, printed, code in rows:
            with self.subTest(spec=spec):
                folder = fresh_dir("cmd-" + name)
                exe = build_launcher(os.path.join(folder, "app.exe"), app=self.app, main="cmd.exe", spec=spec,
                                     extra=with_arguments("/d", "/c", "@{APP_DIR}\\run.cmd"))
                result = run(exe, user_arguments)
                script = windows_path(os.path.join(folder, target, "run.cmd"))
                self.assertEqual(result.stdout, b"script=" + script.encode() + b"\r\n" + printed + b"\r\n")
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.code, code)

    def test_the_recipe_without_the_at_sign_is_warned_about(self):
        for fixed, warned in ((["/c", "{APP_DIR}\\run.cmd"], True), (["/K", "{app_dir}\\run.cmd"], True),
                              (["/d", "/c", "@{APP_DIR}\\run.cmd"], False), (["{APP_DIR}\\run.cmd"], False)):
            with self.subTest(fixed=fixed):
                code, out, err = packer("build", "--app", self.app, "--main", "cmd.exe", "--dry-run",
                                        "--out", os.path.join(fresh_dir("cmd warn"), "app.exe"),
                                        *with_arguments(*fixed))
                self.assertEqual(code, 0, err)
                warnings = [line for line in out.splitlines() if line.startswith("warning:")]
                self.assertEqual(len(warnings), 1 if warned else 0, out)
                if warned:
                    self.assertIn("write '@" + fixed[-1] + "' after /d /c", warnings[0])

    def test_list_and_the_dry_run_show_the_fixed_arguments(self):
        fixed = ["/c", "{app_dir}\\run.cmd", ""]
        exe = os.path.join(fresh_dir("cmd list"), "app.exe")
        build = ["build", "--app", self.app, "--main", "cmd.exe", "--out", exe] + with_arguments(*fixed)
        code, out, err = packer(*build, "--dry-run")
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in out.splitlines() if line.startswith("fixed argument")],
                         ["fixed argument: " + argument for argument in fixed])
        code, out, err = packer(*build, "--dry-run", "--json")
        self.assertEqual((code, json.loads(out)["fixed_arguments"]), (0, fixed), err)
        self.assertFalse(os.path.exists(exe))
        build_launcher(exe, app=self.app, main="cmd.exe", extra=with_arguments(*fixed))
        code, out, err = packer("list", exe)
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in out.splitlines() if line.startswith("arg")],
                         ["arg: " + argument for argument in fixed])
        code, out, err = packer("list", exe, "--json")
        self.assertEqual((code, json.loads(out)["launcher"]["fixed_arguments"]), (0, fixed), err)
        code, out, err = packer("list", build_launcher(os.path.join(fresh_dir("cmd list none"), "app.exe"),
                                                       app=self.app, main="cmd.exe"))
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in out.splitlines() if line.startswith("arg")], [])


# Folder names a user or a download may bring, each unsafe for cmd.exe when
# bare: & runs what follows, ^ escapes, ( ) group, the blank splits.
HOSTILE_FOLDERS = ("a&echo,HIT&b (2)", "a^b")
# Quoted so that echo itself stays safe whatever the script's folder holds.
ARGS_CMD = b'@echo off\r\necho "script=%~f0"\r\necho args=[%1] [%2] [%3]\r\nexit /b 42\r\n'
NODE_APP_JS = b"console.log(JSON.stringify(process.argv.slice(1))); process.exit(42);\n"
NODE_PRELOAD_JS = b'console.log("preloaded");\n'


class HostileFolders(unittest.TestCase):
    """The target directory lies under folders whose names cmd.exe would
    read as commands; the caller's own quoted "two & three" must stay one
    argument. The script gets both arguments, its code passes through, and
    nothing else runs."""

    def test_cmd_script_through_the_recipe(self):
        app = fresh_dir("cmd hostile app")
        shutil.copy(os.path.join(WINE_PROGRAMS, "cmd.exe"), app)
        write_file(os.path.join(app, "run.cmd"), ARGS_CMD)
        specs = [spec for folder in HOSTILE_FOLDERS
                 for spec in ("{PROGRAM_DIR}\\" + folder, "{PROGRAM_DIR}\\" + folder + "\\with blank")]
        for number, spec in enumerate(specs):
            with self.subTest(spec=spec):
                where = fresh_dir("cmd-%d" % number)
                exe = build_launcher(os.path.join(where, "Run.exe"), app=app, main="cmd.exe", spec=spec,
                                     extra=with_arguments("/d", "/c", "@{APP_DIR}\\run.cmd") + ["--level", "1"])
                result = run(exe, ["one", "two & three"])
                target = os.path.join(where, spec.split("\\", 1)[1].replace("\\", "/"))
                script = windows_path(os.path.join(target, "run.cmd"))
                self.assertEqual(result.stdout.decode(errors="replace"),
                                 '"script=' + script + '"\r\nargs=[one] ["two & three"] []\r\n')
                self.assertEqual((result.code, result.stderr), (42, b""))

    def test_node_script_and_a_preload_after_text_of_its_own(self):
        node = os.environ.get("ONEFILE_NODE_EXE", "")
        self.assertTrue(os.path.isfile(node), "node.exe for Windows not found (scripts/fetch-node-win.sh): " + node)
        app = fresh_dir("node hostile app")
        shutil.copy(node, app)
        write_file(os.path.join(app, "app.js"), NODE_APP_JS)
        write_file(os.path.join(app, "preload.js"), NODE_PRELOAD_JS)
        for folder in HOSTILE_FOLDERS:
            with self.subTest(folder=folder):
                where = fresh_dir("node-" + str(HOSTILE_FOLDERS.index(folder)))
                exe = build_launcher(os.path.join(where, "App.exe"), app=app, main="node.exe",
                                     spec="{PROGRAM_DIR}\\" + folder,
                                     extra=with_arguments("--require={APP_DIR}\\preload.js", "{APP_DIR}\\app.js")
                                     + ["--level", "1"])
                result = run(exe, ["one", "two & three"], env={"NODE_SKIP_PLATFORM_CHECK": "1"})
                script = windows_path(os.path.join(where, folder, "app.js"))
                self.assertEqual(result.stdout.decode(errors="replace").splitlines(),
                                 ["preloaded", json.dumps([script, "one", "two & three"], separators=(",", ":"))])
                self.assertEqual(result.code, 42, result.stderr)


class CrtProgram(unittest.TestCase):
    def test_fixed_arguments_with_blanks_and_quotes_come_back_unit_for_unit(self):
        folder = fresh_dir("demo")
        fixed = ['with blank and "quotes" \\"escaped\\"', "{APP_DIR}\\dir with blank\\", "", "{App_Dir}"]
        exe = build_launcher(os.path.join(folder, "l.exe"), spec="{PROGRAM_DIR}\\my cache",
                             extra=with_arguments(*fixed))
        result = run(exe, ["--exit", "5", "--", 'user "text"', ""])
        self.assertEqual((result.code, result.stderr), (5, b""))
        child = parse_demo(result.stdout)
        app_dir = windows_path(os.path.join(folder, "my cache"))
        wanted = [windows_path(exe), fixed[0], app_dir + "\\dir with blank\\", "", app_dir,
                  "--exit", "5", "--", 'user "text"', ""]
        self.assertEqual(child.args, wanted)
        self.assertEqual(child.shell_args, wanted)
        self.assertEqual(tree(os.path.join(folder, "my cache")), tree(demo_app()))

    def test_fixed_arguments_count_against_the_command_line_limit(self):
        folder = fresh_dir("limit")
        exe = os.path.join(folder, "l.exe")
        # The child's line: the module path, a blank, the fixed argument.
        room = COMMAND_LINE_UNITS - 1 - quoted_length(windows_path(exe)) - 1
        for extra, code in ((0, 0), (1, 3)):
            with self.subTest(extra=extra):
                build_launcher(exe, spec="{PROGRAM_DIR}\\cache", extra=with_arguments("x" * (room + extra)))
                result = run(exe, cmdline="l")
                self.assertEqual(result.code, code, result.stderr)
                if code == 3:
                    self.assertEqual((result.stdout, result.stderr), (b"", b""))
                else:
                    self.assertEqual(len(parse_demo(result.stdout).args[1]), room)


class BuildTimeChecks(unittest.TestCase):
    def test_a_brace_that_is_not_app_dir_is_refused(self):
        for argument in ("{APP}\\app.js", "{APP_DIR", "app}", "{APP_DIR}\\{x}", "{{APP_DIR}}", "{PROGRAM_DIR}"):
            with self.subTest(argument):
                out = os.path.join(fresh_dir("refused"), "l.exe")
                code, _, err = packer("build", "--app", demo_app(), "--main", "demo.exe", "--out", out,
                                      "--arg", "ok", "--arg", argument)
                self.assertEqual(code, 2)
                self.assertIn("--arg '" + argument + "'", err)
                self.assertIn("{APP_DIR}, the only placeholder of fixed arguments", err)
                self.assertFalse(os.path.exists(out))


class CmakeModule(unittest.TestCase):
    def test_args_become_fixed_arguments_and_subsystem_the_launchers(self):
        source, build = fresh_dir("cmake project"), fresh_dir("cmake build")
        os.makedirs(os.path.join(source, "stage", "bin"))
        shutil.copy(os.path.join(demo_app(), "demo.exe"), os.path.join(source, "stage", "bin", "tool.exe"))
        write_file(os.path.join(source, "CMakeLists.txt"), b"""
cmake_minimum_required(VERSION 3.25)
project(user_app LANGUAGES NONE)
include(${ONEFILE_MODULE})
onefile_add_launcher(NAME tool_launcher APP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/stage MAIN bin/tool.exe
  OUTPUT Tool.exe LEVEL 1 SUBSYSTEM windows
  ARGS -jar "{APP_DIR}\\\\lib\\\\app one.jar" PACKER ${PACKER} RUNTIME ${RUNTIME})
""")
        for command in (["cmake", "-S", source, "-B", build,
                         "-DONEFILE_MODULE=" + os.path.join(os.environ["ONEFILE_SOURCE_DIR"], "cmake", "onefile.cmake"),
                         "-DPACKER=" + os.environ["ONEFILE_PACKER"], "-DRUNTIME=" + os.environ["ONEFILE_RUNTIME"]],
                        ["cmake", "--build", build]):
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        code, out, err = packer("list", os.path.join(build, "Tool.exe"))
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in out.splitlines() if line.startswith("arg")],
                         ["arg: -jar", "arg: {APP_DIR}\\lib\\app one.jar"])
        # The main program is a console program; SUBSYSTEM chose otherwise.
        self.assertIn("subsystem: windows", out.splitlines())


if __name__ == "__main__":
    unittest.main()
