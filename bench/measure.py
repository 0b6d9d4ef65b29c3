"""Whole-process measurements of Windows programs under Wine."""
import os
import re
import statistics
import subprocess
import time
from dataclasses import dataclass

WINE = "/usr/lib/wine/wine64"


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


def run_once(argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=None):
    """Runs argv to its end. Returns its wall time, its peak resident size as
    the kernel counts it for this one process, and its exit status.

    Wine starts a Windows child as a detached Unix process, so the peak size
    is the started program's own, not that of its children."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Sample(wall, usage.ru_maxrss, proc.returncode)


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
