"""Whole-process measurements of Windows programs under Wine."""
import os
import re
import statistics
import subprocess
import struct
import tempfile
import time
from dataclasses import dataclass

WINE = "/usr/lib/wine/wine64"
TIME = "/usr/bin/time"


def windows_path(path):
    """The Z: path under which Wine shows a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(prefix, debug="-all"):
    """The environment tools/wine-run gives a program, with a chosen debug
    setting. Measured runs call wine64 directly so that no shell start lands
    inside the timing."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(WINEPREFIX=prefix, WINEDEBUG=debug, WINEARCH="win64",
               WINEDLLOVERRIDES="winedbg.exe=d")
    return env


@dataclass
class Sample:
    wall_s: float
    maxrss_kib: int
    code: int
    cpu_s: float = 0.0


def run_once(argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=None):
    """Runs argv to its end. Returns its wall time, its peak resident size and
    processor time as the kernel counts them for this one process, and its
    exit status.

    The program starts under GNU time, not straight from this script: Linux
    carries a process's peak resident size across exec, so a child forked
    from this much larger Python process would report Python's size. Wine
    starts a Windows child as a detached Unix process, so the figure is the
    started program's own, not that of its children."""
    with tempfile.NamedTemporaryFile("r", prefix="bench-usage-") as rss:
        start = time.perf_counter()
        code = subprocess.call([TIME, "-f", "%M %U %S", "-o", rss.name, *argv], env=env,
                               stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, cwd=cwd)
        wall = time.perf_counter() - start
        # The last line: GNU time puts a note about a signal or an exit
        # status before it.
        fields = (rss.read().strip().splitlines() or ["0 0 0"])[-1].split()
    return Sample(wall, int(fields[0]), code, float(fields[1]) + float(fields[2]))


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_relay(child, out, shell32, subsystem, timing=False):
    """Compiles bench/relay.cpp for child into out, for subsystem ("console"
    or "windows": that of the launcher it is the floor of); with shell32 the
    relay also makes the launcher's SHELL32 call, with timing it marks the
    phases of its start as the launcher's timing build does."""
    child_literal = windows_path(child).replace("\\", "\\\\")
    argv = ["x86_64-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static", "-m" + subsystem, "-municode", "-s",
            "-I", ROOT, f'-DRELAY_CHILD=L"{child_literal}"'] + (["-DRELAY_SHELL32"] if shell32 else []) + \
        (["-DLAUNCHER_TIMING", os.path.join(ROOT, "diagnostics", "timing.cpp")] if timing else []) + \
        [os.path.join(ROOT, "bench", "relay.cpp"), "-o", out] + \
        (["-lshell32"] if shell32 else [])
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise SystemExit("cannot build the relay: " + done.stdout.decode(errors="replace"))


def pe_subsystem(path):
    """"console" or "windows": the subsystem in a PE image's header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    optional = struct.unpack_from("<I", head, 0x3C)[0] + 24
    value = struct.unpack_from("<H", head, optional + 68)[0]
    return {2: "windows", 3: "console"}[value]


def build_program(source, out):
    """Compiles a one-file Windows program of bench/ (no child, no options)."""
    done = subprocess.run(["x86_64-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static", "-mwindows", "-municode",
                           "-s", os.path.join(ROOT, "bench", source), "-o", out],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise SystemExit(f"cannot build {source}: " + done.stdout.decode(errors="replace"))


def prefix_processes(prefix):
    """The live processes (no zombies) that run in Wine prefix prefix."""
    marker = b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in b"\0" + f.read():
                    found.add(int(entry))
        except (OSError, IndexError):
            continue
    return found


class Quiet:
    """Starts each timed program on a quiet Wine: with the desktop held for
    the whole run, and only once every process that the previous start
    brought (the console host of a console program, the child of a launcher
    or relay) has ended. A Wine process goes on ending for tens of
    milliseconds after the parent has seen it exit; a start straight after
    another overlapped that, and such starts took two to four times as long
    as spaced ones, by amounts that had nothing to do with what the program
    itself did."""

    SETTLE_S = 0.05    # after the last one has gone: its exit's last work in the server
    LIMIT_S = 5.0      # a process that stays longer is taken as resident

    def __init__(self, prefix, env, work):
        self.prefix = prefix
        holder = os.path.join(work, "desktop.exe")
        build_program("desktop.cpp", holder)
        self.desktop = subprocess.Popen([WINE, holder], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The desktop process comes up a moment after the holder.
        before = prefix_processes(prefix)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and len(prefix_processes(prefix) - before) == 0:
            time.sleep(0.05)
        time.sleep(0.5)
        self.resident = prefix_processes(prefix)
        self.waits = []
        self.lingering = 0

    def wait(self):
        start = time.monotonic()
        while prefix_processes(self.prefix) - self.resident:
            if time.monotonic() - start > self.LIMIT_S:
                self.lingering += 1
                self.resident = prefix_processes(self.prefix)
                break
            time.sleep(0.005)
        time.sleep(self.SETTLE_S)
        self.waits.append(time.monotonic() - start)

    def close(self):
        if self.desktop.poll() is None:
            self.desktop.stdin.close()
            try:
                self.desktop.wait(10)
            except subprocess.TimeoutExpired:
                self.desktop.kill()


def run_wine(program, args, env, **kw):
    return run_once([WINE, program, *args], env, **kw)


RUNNER_FIELDS = re.compile(r"^(exit|peak_working_set|elapsed_us)=(\d+)", re.M)


def run_in_runner(runner, program, args, env, out_file):
    """Runs program as the Windows harness's child. Returns the harness's
    figures: exit, peak_working_set (bytes), elapsed_us."""
    proc = subprocess.run([WINE, runner, "--out", windows_path(out_file), "--",
                           windows_path(program), *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    figures = {k: int(v) for k, v in RUNNER_FIELDS.findall(proc.stdout.decode("latin-1"))}
    if "peak_working_set" not in figures:
        raise RuntimeError(f"the harness printed no figures for {program}: "
                           f"{proc.stdout[-400:]!r}")
    return figures


@dataclass
class Summary:
    median: float
    q1: float
    q3: float
    low: float
    high: float
    n: int

    @property
    def spread(self):
        """Interquartile range relative to the median."""
        return (self.q3 - self.q1) / self.median if self.median else 0.0


def summarise(values):
    values = sorted(values)
    if len(values) >= 4:
        q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    else:
        q1, q3 = values[0], values[-1]
    return Summary(statistics.median(values), q1, q3, values[0], values[-1], len(values))


def paired_ratio(samples, mine, baseline):
    """The median over rounds of the wall time of mine, a (scenario, variant)
    of Bench's samples, divided by that of baseline in the same round. Two
    starts of one round share that moment's load, so a busy spell cancels
    out of their quotient; it does not cancel out of a ratio of two medians,
    whose middle rounds may come from different spells."""
    def by_round(key):
        return {s[2]: s[3] for s in samples if (s[0], s[1]) == key}
    a, b = by_round(mine), by_round(baseline)
    ratios = [a[r] / b[r] for r in a if r in b]
    return statistics.median(ratios) if ratios else float("nan")


def trimmed_mean(values, trim=0.1):
    """The mean of values without the lowest and the highest trim of them."""
    values = sorted(values)
    cut = int(len(values) * trim)
    kept = values[cut:len(values) - cut] or values
    return sum(kept) / len(kept)


def trimmed_ratio(samples, mine, baseline, trim=0.1):
    """The trimmed mean of mine's wall times over that of baseline's, both
    over the rounds that hold both. A warm start under Wine is not one
    distribution but several (its child phase takes either about 24 or about
    39 ms, say), and the median of such a mixture can jump from one mode to
    another with a few starts more or less in each; a mean moves only by
    the share of starts in each mode. Only the agreement runs report it
    (warm-agreement.md): two runs agreed no better by it than by medians."""
    def by_round(key):
        return {s[2]: s[3] for s in samples if (s[0], s[1]) == key}
    a, b = by_round(mine), by_round(baseline)
    rounds = [r for r in a if r in b]
    if not rounds:
        return float("nan")
    return trimmed_mean([a[r] for r in rounds], trim) / trimmed_mean([b[r] for r in rounds], trim)


def paired_trimmed_ratio(samples, mine, baseline, trim=0.1):
    """The trimmed mean of per-round ratios."""
    def by_round(key):
        return {s[2]: s[3] for s in samples if (s[0], s[1]) == key}
    a, b = by_round(mine), by_round(baseline)
    ratios = [a[r] / b[r] for r in a if r in b]
    return trimmed_mean(ratios, trim) if ratios else float("nan")


def paired_floor_ratio(samples, mine, parts):
    """As paired_ratio, against a floor that adds several programs: the sum
    of the parts' wall times in the same round."""
    def by_round(key):
        return {s[2]: s[3] for s in samples if (s[0], s[1]) == key}
    a, floors = by_round(mine), [by_round(key) for key in parts]
    ratios = [a[r] / sum(f[r] for f in floors) for r in a if all(r in f for f in floors)]
    return statistics.median(ratios) if ratios else float("nan")


def paired_difference(samples, mine, baseline):
    """As paired_ratio, the median over rounds of the difference in seconds."""
    def by_round(key):
        return {s[2]: s[3] for s in samples if (s[0], s[1]) == key}
    a, b = by_round(mine), by_round(baseline)
    differences = [a[r] - b[r] for r in a if r in b]
    return statistics.median(differences) if differences else float("nan")


def server_pid(prefix):
    """The process id of the wineserver that serves prefix, or None. A
    server's working directory is named after the prefix's device and inode."""
    st = os.stat(prefix)
    name = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/cwd").endswith("/" + name):
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().startswith("wineserver"):
                        return int(entry)
        except OSError:
            continue
    return None


def process_cpu_s(pid):
    """User and system time that pid has used so far, in seconds."""
    if pid is None:
        return 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
