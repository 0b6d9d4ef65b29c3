"""Ctrl-C while the launcher waits for its child, under Wine: the runner
takes a console of its own and sends the event to everything on it, the
launcher and the demo child alike. The demo, told to ignore the event, keeps
running, so only the launcher's handler decides whether it lives, and the
launcher ends with the child's exit code: its own, or the console
interrupt's code when the launcher had to terminate it.

Close, log-off and shutdown cannot be generated under Wine; child_tests
raises them through the handler itself."""
import os
import shutil
import signal
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (build_launcher, demo_app, fresh_dir, local_appdata, parse_demo,  # noqa: E402
                          processes_naming, run, tree, windows_path)

# Late enough that the child is surely running, from a cache unpacked before.
CTRL_C_AFTER_MS = 2000
STATUS_CONTROL_C_EXIT = 0xC000013A


def setUpModule():
    global LAUNCHER
    LAUNCHER = build_launcher(os.path.join(fresh_dir("launcher"), "l.exe"), spec="{PROGRAM_DIR}\\cache")
    warm = run(LAUNCHER, ["--exit", "0"])
    if warm.code != 0:
        raise RuntimeError(f"demo launcher does not run: {warm}")



class CtrlC(unittest.TestCase):
    def test_a_child_that_ends_within_the_grace_period_is_not_terminated(self):
        marker = os.path.join(fresh_dir("grace"), "ended.txt")
        result = run(LAUNCHER, ["--ignore-ctrl-c", "--sleep", "4000", "--write", windows_path(marker), "done",
                                "--exit", "7"],
                     ctrl_c_after_ms=CTRL_C_AFTER_MS, timeout=60)
        self.assertTrue(result.ctrl_c_sent)
        child = parse_demo(result.stdout)
        self.assertEqual(child.ctrl_events, [0], "the child was not running when the event came")
        # The child ran to its end: past its sleep, its file written.
        self.assertTrue(child.ended)
        with open(marker, "rb") as f:
            self.assertEqual(f.read(), b"done")
        self.assertEqual(result.code, 7)

    def test_a_child_still_running_after_the_grace_period_is_terminated(self):
        result = run(LAUNCHER, ["--ignore-ctrl-c", "--sleep", "60000"], ctrl_c_after_ms=CTRL_C_AFTER_MS, timeout=90)
        self.assertTrue(result.ctrl_c_sent)
        child = parse_demo(result.stdout)
        self.assertEqual(child.ctrl_events, [0], "the child was not running when the event came")
        self.assertFalse(child.ended)
        # From the moment the event went out: the grace period of 5 s can
        # only be stretched by a busy machine, never shortened.
        waited = (result.elapsed_us - result.ctrl_c_at_us) / 1e6
        self.assertGreaterEqual(waited, 4.9)
        self.assertLess(waited, 30.0)
        self.assertEqual(result.code, STATUS_CONTROL_C_EXIT)
        # Terminated, not merely left behind: with the launcher gone, no
        # process with its path in the command line remains.
        deadline = time.monotonic() + 10
        while processes_naming(windows_path(LAUNCHER)) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = processes_naming(windows_path(LAUNCHER))
        for pid in left:
            os.kill(pid, signal.SIGKILL)  # this test's own child, left behind
        self.assertEqual(left, [])


class EarlyCtrlC(unittest.TestCase):
    def test_a_ctrl_c_in_the_first_milliseconds_never_ends_in_success(self):
        """A Ctrl-C that comes once the start is at work is the launcher's:
        it ends with STATUS_CONTROL_C_EXIT, or after a child that ignores it
        with the child's code, never with the 0 of Wine's default handling.
        The spec reads the user's folders and the clock, the work a start
        does before it unpacks; the seam logs the clock's reading, which
        used to come before the handler existed, and each file's move (a
        start still in Wine's own start-up, before the entry point, is left
        to Wine)."""
        folder = fresh_dir("early")
        cache = "early-ctrl-c-" + uuid.uuid4().hex[:12]
        self.addCleanup(shutil.rmtree, os.path.join(local_appdata(), cache), True)
        exe = build_launcher(os.path.join(folder, "l.exe"), spec="{CACHE_DIR}\\" + cache + "\\{TIME}",
                             runtime=os.environ["ONEFILE_SEAM_RUNTIME"])
        files = len(tree(demo_app()))
        outcomes = []
        for at_ms in range(0, 81, 2):
            log = os.path.join(folder, f"seam-{at_ms}.log")
            result = run(exe, ["--ignore-ctrl-c", "--exit", "7"], ctrl_c_after_ms=at_ms, timeout=60,
                         env={"ONEFILE_SEAM_LOG": windows_path(log)})
            with open(log, "a+b") as f:
                f.seek(0)
                calls = f.read()
            # Past its clock and short of its last file's move, no child
            # exists yet: a child hit in its own start-up would end with
            # Wine's 0, and the launcher with the child's code.
            moved = calls.count(b"\nSetFileInformationByHandle\t")
            in_start = b"\nGetSystemTimeAsFileTime\t" in calls and moved < files
            outcomes.append((at_ms, result.code, in_start))
            if in_start:
                self.assertEqual(result.code, STATUS_CONTROL_C_EXIT, (at_ms, result))
        # The events came inside the start, not all after it.
        self.assertTrue(any(code == STATUS_CONTROL_C_EXIT for _, code, _ in outcomes), outcomes)


if __name__ == "__main__":
    unittest.main()
