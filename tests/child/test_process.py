"""What the child inherits from the launcher (standard handles, current
directory, environment with the launcher's variables), what comes back (the
exact exit code), and the launches that fail."""
import os
import signal
import subprocess
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (_env, build_launcher, fresh_dir, make_payload, parse_demo, processes_naming, run,  # noqa: E402
                          windows_path, wine_prefix, write_file)

CHILD_TESTS = os.path.join(os.environ.get("ONEFILE_BUILD_DIR", ""), "tests", "child", "child_tests.exe")
RUN_VALUES = ("TOLVEN_ONEFILE_START", "TOLVEN_ONEFILE_TIME_US", "TOLVEN_ONEFILE_RANDOM")


def setUpModule():
    global LAUNCHER, LAUNCHER_CACHE, LAUNCHER_DIR
    LAUNCHER_DIR = fresh_dir("a rather long launcher directory")
    LAUNCHER = build_launcher(os.path.join(LAUNCHER_DIR, "launcher.exe"), spec="{PROGRAM_DIR}\\cache")
    LAUNCHER_CACHE = os.path.join(LAUNCHER_DIR, "cache")


def process_arguments(pid):
    """The Unix command line of a process, split; [] once it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def short_form(path):
    """GetShortPathNameW of a path, asked on the Windows side."""
    result = run(CHILD_TESTS, env={"ONEFILE_CHILD_ROLE": "short-path", "ONEFILE_CHILD_PATH": windows_path(path)})
    if result.code != 0:
        raise RuntimeError(f"short-path failed: {result}")
    return result.stdout.decode("utf-8")


class ExitCodes(unittest.TestCase):
    def test_the_childs_exit_code_passes_through_unchanged(self):
        for code in (0, 7, 300, 0xC0000005, 0xFFFFFFFF):
            with self.subTest(hex(code)):
                result = run(LAUNCHER, ["--exit", hex(code)])
                self.assertEqual(result.code, code)
                self.assertTrue(parse_demo(result.stdout).ended)
                self.assertEqual(result.stderr, b"")


class Inheritance(unittest.TestCase):
    def test_environment_current_directory_and_launcher_variables(self):
        cwd = fresh_dir("somewhere else")
        result = run(LAUNCHER, ["--print-env", "ONEFILE_PLAIN_VARIABLE"], cwd=cwd, env={
            "ONEFILE_PLAIN_VARIABLE": "passed on",
            "TOLVEN_ONEFILE_PARENT": "123456789",
            "TOLVEN_ONEFILE_DIRECTORY": "C:\\from the parent",
            "TOLVEN_ORIGINAL_ARGV0": "from the parent",
            **{name: "from the parent" for name in RUN_VALUES},
        })
        self.assertEqual(result.code, 0, result.stderr)
        child = parse_demo(result.stdout)
        self.assertEqual(child.env["ONEFILE_PLAIN_VARIABLE"], "passed on")
        self.assertEqual(child.cwd.lower(), windows_path(cwd).lower())
        self.assertEqual(child.env["TOLVEN_ONEFILE_PARENT"], str(result.pid))
        self.assertEqual(child.env["TOLVEN_ORIGINAL_ARGV0"], windows_path(LAUNCHER))
        for name in RUN_VALUES:
            self.assertIsNone(child.env[name], name)

        directory = child.env["TOLVEN_ONEFILE_DIRECTORY"]
        self.assertEqual(directory, short_form(LAUNCHER_DIR))
        # The directory's long name really has a shorter form here.
        self.assertNotIn(" ", directory)
        self.assertFalse(directory.endswith("\\"))
        self.assertEqual(len(directory.split("\\")), len(windows_path(LAUNCHER_DIR).split("\\")))

    def test_a_launcher_in_a_drive_root_publishes_the_drive_alone(self):
        # A drive of this test's own, its root a fresh folder. Not one of the
        # letters the paths tests take for a drive that does not exist (Q to
        # Y): both run at once in one prefix.
        root = fresh_dir("drive root")
        drive = "p:"
        link = os.path.join(wine_prefix(), "dosdevices", drive)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(root, link)
        self.addCleanup(os.remove, link)
        build_launcher(os.path.join(root, "l.exe"), spec="{PROGRAM_DIR}\\cache")
        result = run("P:\\l.exe")
        self.assertEqual(result.code, 0, result.stderr)
        child = parse_demo(result.stdout)
        self.assertEqual(child.args, ["P:\\l.exe"])
        self.assertEqual(child.env["TOLVEN_ONEFILE_DIRECTORY"], "P:")

    def test_standard_handles_are_the_launchers(self):
        # A payload whose main program is the Windows-side test program,
        # which copies its input to its output and writes to its error.
        app = fresh_dir("echo app")
        with open(CHILD_TESTS, "rb") as f:
            write_file(os.path.join(app, "echo.exe"), f.read())
        launcher = build_launcher(os.path.join(fresh_dir("echo launcher"), "echo.exe"), app=app,
                                  main="echo.exe", spec="{PROGRAM_DIR}\\cache")
        result = run(launcher, env={"ONEFILE_CHILD_ROLE": "echo"}, stdin=b"through stdin\n")
        self.assertEqual(result.code, 0)
        self.assertEqual(result.stdout, b"through stdin\n")
        self.assertEqual(result.stderr, b"through stderr\n")



class TiedToTheLauncher(unittest.TestCase):
    def test_a_launcher_killed_from_outside_takes_its_child_along(self):
        run(LAUNCHER, ["--exit", "0"])  # unpacked before, so the child starts at once
        marker = "child-of-a-killed-launcher-" + uuid.uuid4().hex
        # The runner ends the launcher with TerminateProcess; no handler runs.
        result = run(LAUNCHER, ["--sleep", "60000", "--", marker], kill_after_ms=3000, timeout=90)
        killed_at = time.monotonic()
        self.assertTrue(result.killed)
        child = parse_demo(result.stdout)
        self.assertEqual(child.args[-1], marker, "the child was not running when the launcher was killed")
        self.assertFalse(child.ended)
        self.assert_gone_within_a_second(marker, killed_at)

    def assert_gone_within_a_second(self, marker, killed_at):
        """Fails when a process naming marker is still there a second after
        killed_at; such a process, this test's own child, is killed first."""
        while processes_naming(marker) and time.monotonic() < killed_at + 1.0:
            time.sleep(0.05)
        left = processes_naming(marker)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "the child outlived its launcher by more than a second")

    def test_a_launcher_killed_while_it_creates_its_child_takes_the_child_along(self):
        # Under Wine the child's process exists tens of milliseconds before
        # CreateProcessW returns. A child that joined the job only after that
        # call was left behind by a kill in between: suspended for ever,
        # holding the launcher's handles and its own program file.
        run(LAUNCHER, ["--exit", "0"])
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                marker = "child-of-a-launcher-killed-at-its-start-" + uuid.uuid4().hex
                runner = subprocess.Popen([_env("ONEFILE_WINE"), _env("ONEFILE_RUNNER"), "--",
                                           windows_path(LAUNCHER), "--sleep", "60000", "--", marker],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                # The launcher and its child both have the launcher's path
                # as their first argument, once Wine's loader has set it; so
                # have the copies Wine forks of the launcher to start the
                # child, which appear first.
                program = windows_path(LAUNCHER).encode()
                seen = []
                deadline = time.monotonic() + 60
                while len(seen) < 2 and time.monotonic() < deadline:
                    seen += [pid for pid in processes_naming(marker)
                             if pid not in seen and process_arguments(pid)[:1] == [program]]
                self.assertEqual(len(seen), 2, "the launcher's child never appeared")
                os.kill(seen[0], signal.SIGKILL)
                runner.wait(timeout=60)
                killed_at = time.monotonic()
                while processes_naming(marker) and time.monotonic() < killed_at + 1.0:
                    time.sleep(0.05)
                left = processes_naming(marker)
                # A kill between Wine's fork of the child and the child's
                # first call to the server ends the child's process there,
                # but its Unix process then waits for an answer for ever:
                # Wine's own leftover, which the system no longer lists and
                # in which none of the child's code runs. A child that
                # outlived the launcher is one the system still lists.
                running = [image for image in (windows_processes() if left else [])
                           if in_folder(image, LAUNCHER_CACHE)]
                for pid in left:
                    os.kill(pid, signal.SIGKILL)
                self.assertEqual(running, [], "the child outlived its launcher by more than a second")


def windows_processes():
    """The program path of every process the Windows side lists."""
    result = run(CHILD_TESTS, env={"ONEFILE_CHILD_ROLE": "processes"})
    if result.code != 0:
        raise RuntimeError(f"processes failed: {result}")
    return result.stdout.decode("utf-8").splitlines()


def in_folder(image, folder):
    return image.lower().startswith(windows_path(folder).lower() + "\\")


class LaunchFailures(unittest.TestCase):
    def test_a_child_that_cannot_be_started_is_reported(self):
        cases = [
            # Nothing to start: the child path stays empty, and Wine's
            # CreateProcessW calls an empty path one that is not found.
            ("an empty index", [], b"Error, couldn't launch child ([Error 3] "),
            ("a first entry that is no program", [{"name": "notes.txt", "content": b"plain text\r\n" * 50}],
             b"Error, couldn't launch child ([Error 193] "),
        ]
        for name, entries, message in cases:
            with self.subTest(name):
                work = fresh_dir(name)
                payload = write_file(os.path.join(work, "payload.bin"), make_payload(entries))
                launcher = build_launcher(os.path.join(work, "l.exe"), payload=payload,
                                          spec="{PROGRAM_DIR}\\cache")
                result = run(launcher)
                self.assertEqual(result.code, 2)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertTrue(result.stderr.endswith(b")\r\n"), result.stderr)


if __name__ == "__main__":
    unittest.main()
