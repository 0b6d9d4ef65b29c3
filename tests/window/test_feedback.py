#!/usr/bin/env python3
"""What a person at the screen sees of a windowed launcher started from a
desktop (no standard handles), under an X server the test starts itself:
the failure dialog, and the window of a slow first start. window_watch.exe
starts the launcher and reports the windows it shows; screenshots of the
dialog and of the progress window are kept in the test's folder, for
people. Of them only the splash picture is compared: the launcher draws it
from the bytes its record points to."""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import time
import unittest
import zlib

from onefile_test import _env, build_launcher, fresh_dir, local_appdata, run, windows_path, work_root

SEAM_RUNTIME = os.environ.get("ONEFILE_SEAM_RUNTIME")
PRODUCT = "Watched Product"
CHILD_TITLE = "onefile test child"
ERROR_DISK_FULL = 112
STATUS_CONTROL_C_EXIT = 0xC000013A
SPLASH_SIZE = (420, 120)


class XServer:
    """Xvfb on a display number it picks itself (-displayfd), so that runs
    side by side never share one."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start (scripts/setup.sh test installs it)")
        self.display = ":" + number

    def screenshot(self, name):
        folder = os.path.join(work_root(), "screenshots")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(folder, name)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def watch(launcher, display, options=(), shots=None, timeout_s=120):
    """window_watch.exe's lines for one start of launcher, given display
    (None: no display). shots: {line prefix: screenshot file, or a function
    of the display}, taken or called while the watcher waits after that line."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display.display
    env["ONEFILE_WINE_STDIN"] = "/dev/stdin"
    command = [_env("ONEFILE_WINE"), _env("ONEFILE_WINDOW_WATCH"), "--timeout", str(timeout_s * 1000), "--pause",
               *options, "--", windows_path(launcher)]
    watcher = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = []
    for raw in watcher.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        lines.append(line)
        if line.startswith("exit=") or line == "timeout":
            continue
        for prefix, shot in (shots or {}).items():
            if line.startswith(prefix):
                shot(display) if callable(shot) else display.screenshot(shot)
        watcher.stdin.write(b"\n")
        watcher.stdin.flush()
    watcher.stdin.close()
    watcher.wait(timeout=60)
    return lines


def on_a_terminal(exe):
    """What the launcher writes to standard output and error on a terminal
    (a pseudo-terminal: Wine makes it the console when standard output is
    one)."""
    controller, terminal = pty.openpty()
    try:
        done = subprocess.run([_env("ONEFILE_WINE"), windows_path(exe)], stdin=subprocess.DEVNULL,
                              stdout=terminal, stderr=terminal, timeout=120)
    finally:
        os.close(terminal)
    seen = b""
    while select.select([controller], [], [], 0.5)[0]:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(controller)
    assert done.returncode == 0, (done.returncode, seen)
    # Wine draws its console with escape sequences: a blank as a move right.
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), seen.decode("utf-8", "replace"))
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")


SPLASH_BORDER = 8


def splash_colour(x, y, width, height):
    """The picture's colour at (x, y) inside its border: red grows to the
    right, blue falls downwards, green is fixed."""
    return (40 + 200 * x // width, 90, 200 - 150 * y // height)


def png(width, height):
    """A PNG picture with a gradient and a transparent border."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b""
    for y in range(height):
        rows += b"\0"
        for x in range(width):
            edge = min(x, y, width - 1 - x, height - 1 - y) < SPLASH_BORDER
            rows += bytes([*splash_colour(x, y, width, height), 0 if edge else 255])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_ppm(path):
    """(width, height, rows of 8-bit RGB bytes) of a binary PPM picture
    (ImageMagick writes 16 bits a sample; their high bytes are kept)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(fields.group(1)), int(fields.group(2))
    pixels = data[fields.end():]
    if int(fields.group(3)) > 255:
        pixels = pixels[0::2]
    return width, height, [pixels[3 * width * y:3 * width * (y + 1)] for y in range(height)]


def splash_shown(path, width, height):
    """Whether the screenshot at path shows the picture of png(width, height)
    whole and upright: the inside of its border, each pixel its colour."""
    screen_width, screen_height, rows = read_ppm(path)
    inside = bytes(splash_colour(SPLASH_BORDER, SPLASH_BORDER, width, height))
    for top, row in enumerate(rows):
        left = row.find(inside)
        while left >= 0 and left % 3 != 0:
            left = row.find(inside, left + 1)
        if left < 0:
            continue
        left //= 3
        for y in range(SPLASH_BORDER, height - SPLASH_BORDER):
            for x in range(SPLASH_BORDER, width - SPLASH_BORDER):
                sy, sx = top + y - SPLASH_BORDER, left + x - SPLASH_BORDER
                if sy >= screen_height or sx >= screen_width or \
                        rows[sy][3 * sx:3 * sx + 3] != bytes(splash_colour(x, y, width, height)):
                    return False
        return True
    return False


class FeedbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.work = fresh_dir("launchers")
        cls.small = os.path.join(cls.work, "small-app")
        os.makedirs(cls.small)
        shutil.copy(_env("ONEFILE_WINDOW_WATCH"), os.path.join(cls.small, "child.exe"))
        # A first start of a few thousand files takes seconds under Wine.
        cls.many = os.path.join(cls.work, "many-app")
        os.makedirs(os.path.join(cls.many, "data"))
        shutil.copy(_env("ONEFILE_WINDOW_WATCH"), os.path.join(cls.many, "child.exe"))
        for i in range(3000):
            with open(os.path.join(cls.many, "data", f"f{i:05d}.bin"), "wb") as f:
                f.write(os.urandom(1024))

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def launcher(self, name, app, extra=(), runtime=None):
        return build_launcher(os.path.join(self.work, name, "launcher.exe"), app=app, main="child.exe",
                              spec="{PROGRAM_DIR}\\cache", product=PRODUCT, runtime=runtime,
                              extra=["--subsystem", "windows", "--arg", "--show-window", "--arg", CHILD_TITLE,
                                     *extra])

    def blocked_launcher(self, name, runtime=None):
        """A launcher whose cache folder is a file."""
        exe = self.launcher(name, self.small, runtime=runtime)
        with open(os.path.join(os.path.dirname(exe), "cache"), "wb") as f:
            f.write(b"in the way")
        return exe

    def test_failure_dialog_shows_the_error_line_then_exits_2(self):
        exe = self.blocked_launcher("blocked")
        cache = windows_path(os.path.join(os.path.dirname(exe), "cache"))
        garbage = os.path.join(self.work, "garbage.bin")
        with open(garbage, "wb") as f:
            f.write(b"not a payload at all, not even its header")
        # A fixed message goes to standard output: the dialog shows it too.
        bad = build_launcher(os.path.join(self.work, "bad-payload", "launcher.exe"), payload=garbage,
                             product=PRODUCT, extra=["--unchecked", "--subsystem", "windows"])
        # The line names the temporary file that could not be made, then the
        # file in its way.
        cases = [("blocked", exe, {}, f"Error, failed to open '{cache}\\child.exe.tmp"),
                 ("bad payload", bad, {}, "Error, couldn't find attached data header.")]
        if SEAM_RUNTIME:
            full = self.launcher("full-disk", self.small, runtime=SEAM_RUNTIME)
            cases.append(("full disk", full, {"ONEFILE_FAULT": f"WriteFile:1:{ERROR_DISK_FULL}"},
                          f"Error, couldn't unpack file to target path. ([Error {ERROR_DISK_FULL}] "))
        for name, launcher, env, line in cases:
            with self.subTest(name):
                os.environ.update(env)
                try:
                    lines = watch(launcher, self.x, ["--press-ok"], {"window": f"dialog-{name.replace(' ', '-')}.png"})
                finally:
                    for variable in env:
                        del os.environ[variable]
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith(f"window class=#32770 title={PRODUCT} text="), lines)
                self.assertTrue(lines[0].split(" text=", 1)[1].startswith(line), lines)
                if name == "blocked":
                    self.assertTrue(lines[0].endswith(f"(a file stands where a folder must be: '{cache}')"), lines)
                self.assertEqual(lines[1], "exit=2")

    def test_no_dialog_with_a_standard_error_or_without_a_display(self):
        exe = self.blocked_launcher("blocked-quiet")
        err = os.path.join(self.work, "blocked-quiet", "stderr")
        cases = [("standard error", self.x, ["--err", windows_path(err)]), ("no display", None, [])]
        for name, display, options in cases:
            with self.subTest(name):
                # A dialog would be pressed away and reported; one that
                # waited would end in the watcher's timeout.
                self.assertEqual(watch(exe, display, ["--press-ok", *options]), ["exit=2"])
        with open(err, "rb") as f:
            self.assertTrue(f.read().startswith(b"Error, failed to open '"))

    def test_a_dialog_waits_holding_nothing_another_start_needs(self):
        """While a failure dialog waits for OK, a second start of the same
        launcher is not kept waiting for the unpack lock (it reaches its
        own dialog), and another version's first start removes the failed
        version's folder, which no running start uses any more."""
        if not SEAM_RUNTIME:
            self.skipTest("the full disk needs the seam runtime")
        folder = os.path.join(local_appdata(), PRODUCT)
        shutil.rmtree(folder, ignore_errors=True)
        failing = build_launcher(os.path.join(self.work, "held", "launcher.exe"), app=self.small, main="child.exe",
                                 product=PRODUCT, version="1.0", runtime=SEAM_RUNTIME,
                                 extra=["--subsystem", "windows"])
        newer = build_launcher(os.path.join(self.work, "held-newer", "launcher.exe"), app=self.small,
                               main="child.exe", product=PRODUCT, version="2.0", extra=["--arg", "--end"])
        seen = {}

        def while_the_dialog_waits(display):
            seen["failed version"] = os.listdir(folder)
            # On a lock still held the second start waits out its timeout.
            seen["second start"] = watch(failing, self.x, ["--press-ok"], timeout_s=60)
            seen["newer version"] = run(newer).code
            seen["left"] = os.listdir(folder)

        os.environ["ONEFILE_FAULT"] = f"WriteFile:1:{ERROR_DISK_FULL}"
        try:
            first = watch(failing, self.x, ["--press-ok"], {"window class=#32770": while_the_dialog_waits})
        finally:
            del os.environ["ONEFILE_FAULT"]
        dialog = f"window class=#32770 title={PRODUCT} text=Error, couldn't unpack file to target path."
        for lines in (first, seen["second start"]):
            self.assertEqual(len(lines), 2, seen)
            self.assertTrue(lines[0].startswith(dialog), seen)
            self.assertEqual(lines[1], "exit=2", seen)
        self.assertEqual(len(seen["failed version"]), 1, seen)
        self.assertEqual(seen["newer version"], 0, seen)
        self.assertEqual(len(seen["left"]), 1, seen)
        self.assertNotEqual(seen["left"], seen["failed version"], seen)

    def test_slow_first_start_shows_progress_until_the_child_shows(self):
        for name, extra, shown in [("progress", [], True),
                                   ("splash", ["--splash", self.splash_file()], True),
                                   ("no-progress", ["--no-progress"], False)]:
            with self.subTest(name):
                exe = self.launcher(name, self.many, extra)
                drawn = []

                def shot(display):
                    # The picture as the launcher draws it from its bytes:
                    # every pixel, rows the right way up. The window may
                    # show a moment before it is painted.
                    path = os.path.join(work_root(), "screenshots", f"first-start-{name}.ppm")
                    for _ in range(10):
                        display.screenshot(os.path.basename(path))
                        if name != "splash" or splash_shown(path, *SPLASH_SIZE):
                            drawn.append(True)
                            return
                        time.sleep(0.2)

                lines = watch(exe, self.x, ["--child-title", CHILD_TITLE], {"window class=OnefileFirstStart": shot})
                window = [f"window class=OnefileFirstStart title={PRODUCT} text="] if shown else []
                self.assertEqual(lines, window + ["child-window launcher-windows=0", "exit=0"])
                self.assertEqual(drawn, [True] if shown else [])
                # A warm start is over before any window could show.
                lines = watch(exe, self.x, ["--child-title", CHILD_TITLE])
                self.assertEqual(lines, ["child-window launcher-windows=0", "exit=0"])

    def test_closing_the_first_start_window_stops_as_ctrl_c_does(self):
        exe = self.launcher("closed", self.many)
        lines = watch(exe, self.x, ["--close", "--child-title", CHILD_TITLE])
        self.assertEqual(lines, [f"window class=OnefileFirstStart title={PRODUCT} text=",
                                 f"exit={STATUS_CONTROL_C_EXIT}"])
        cache = os.path.join(os.path.dirname(exe), "cache")
        left = [n for _, _, names in os.walk(cache) for n in names if ".tmp" in n]
        self.assertEqual(left, [])

    def test_console_launcher_says_so_on_a_console_only(self):
        for name, console in [("pipe", False), ("console", True)]:
            with self.subTest(name):
                exe = build_launcher(os.path.join(self.work, "console-" + name, "launcher.exe"), app=self.many,
                                     main="child.exe", spec="{PROGRAM_DIR}\\cache", product=PRODUCT,
                                     extra=["--subsystem", "console", "--arg", "--end"])
                if not console:
                    result = run(exe)
                    self.assertEqual((result.code, result.stdout, result.stderr), (0, b"", b""))
                    continue
                for start, times in (("cold", 1), ("warm", 0)):
                    self.assertEqual(on_a_terminal(exe).count(f"Preparing {PRODUCT} for its first start\n"),
                                     times, start)

    def splash_file(self):
        path = os.path.join(self.work, "splash.png")
        with open(path, "wb") as f:
            f.write(png(*SPLASH_SIZE))
        return path


if __name__ == "__main__":
    unittest.main()
