"""Where a warm start's time goes. The launcher's timing build (the
runtime-timing runtime, diagnostics/timing.h) and a SHELL32 relay built with
the same marks write the wall-clock time of their phase boundaries; with the
moments this script starts the program and sees it end, each start splits
into:

    Unix start to process creation   wine64 and the wineserver making the process
    creation to wWinMain             the loader (libraries, relocations) and the C run time's start-up
    wWinMain to CreateProcessW       what the program does before the child
    child                            CreateProcessW to the child's end, seen by the waiting program
    exit                             the child's end to the program's end, seen from Unix

Both clocks are the system's wall clock (Wine's file times are Unix time from
1601), so the phases of one start add up to its whole wall time. The launcher
and the relay run interleaved, and each phase is also given as the median of
per-round differences, launcher minus relay."""
import os
import statistics
import time

import measure
from measure import windows_path

PHASES = ("Unix start to process creation", "creation to wWinMain", "wWinMain to CreateProcessW", "child",
          "exit")
FILETIME_UNIX_EPOCH_S = 11_644_473_600


def seconds_of(ticks):
    return ticks / 1e7 - FILETIME_UNIX_EPOCH_S


# The launcher's own work, wWinMain to CreateProcessW, split at the marks
# between them (the relay has none).
OWN_STEPS = (("main", "expanded", "environment and the target directory"),
             ("expanded", "cache_checked", "the cache check"),
             ("cache_checked", "directory_set", "its own directory, short form"),
             ("directory_set", "create_process", "argv[0], the job, the command line"))


def read_marks(line):
    fields = line.split()
    return {fields[i]: int(fields[i + 1]) for i in range(0, len(fields) - 1, 2)}


def split_start(started, ended, line):
    """The five phases (seconds) of one start from its marks line."""
    marks = {name: seconds_of(ticks) for name, ticks in read_marks(line).items()}
    points = [started, marks["created"], marks["main"], marks["create_process"], marks["child_ended"], ended]
    return [b - a for a, b in zip(points, points[1:])]


def split_own_work(line):
    """The steps (seconds) of the launcher's own work, or None for a line
    without their marks."""
    marks = read_marks(line)
    if not all(marks.get(a) and marks.get(b) for a, b, _ in OWN_STEPS):
        return None
    return [(marks[b] - marks[a]) / 1e7 for a, b, _ in OWN_STEPS]


class Phases:
    """Timing builds of the launcher and the relay, beside the benchmark's
    launcher and, when there is one, beside the crowded one."""

    def __init__(self, bench, crowded):
        self.bench = bench
        self.log = os.path.join(bench.work, "timing.log")
        runtime = os.path.join(bench.build, "windows", "runtime-timing")
        self.available = os.path.isdir(runtime)
        if not self.available:
            return
        self.cases = []
        timing = os.path.join(bench.launcher_dir, "launcher-timing.exe")
        bench.check([bench.packer, "build", "--payload", bench.payload_file, "--main", "demo.exe",
                     "--out", timing, "--spec", "{PROGRAM_DIR}\\cache", "--runtime", runtime])
        relay = os.path.join(bench.work, "relay-shell32-timing.exe")
        measure.build_relay(os.path.join(bench.cache, "demo.exe"), relay, shell32=True, timing=True,
                            subsystem=bench.subsystem)
        self.cases.append(("phases", timing, relay, bench.complete_cache))
        if crowded is not None:
            crowded_timing = os.path.join(crowded.folder, "launcher-timing.exe")
            os.link(timing, crowded_timing)
            crowded_relay = os.path.join(crowded.folder, "relay-shell32-timing.exe")
            measure.build_relay(os.path.join(crowded.cache, "demo.exe"), crowded_relay, shell32=True, timing=True,
                                subsystem=bench.subsystem)
            self.cases.append((f"phases among {crowded.count:,} files", crowded_timing, crowded_relay,
                               crowded.complete_cache))
        self.starts = []   # (scenario, variant, round, [phase seconds])
        self.own_work = []  # (scenario, [step seconds]) of the launcher's starts

    def run(self, rounds, warmup):
        env = dict(self.bench.env, ONEFILE_TIMING_LOG=windows_path(self.log))
        for r in range(warmup + rounds):
            order = [(s, v, p, prep) for s, launcher, relay, prep in self.cases
                     for v, p in (("launcher", launcher), ("SHELL32 relay", relay))]
            if r % 2:
                order.reverse()
            for scenario, variant, program, prepare in order:
                while True:
                    prepare()
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    os.sync()
                    self.bench.quiet.wait()
                    started = time.time()
                    sample = measure.run_wine(program, [], env)
                    ended = time.time()
                    if sample.code == 0:
                        break
                    self.bench.explain_failure(f"{scenario}/{variant}", sample.code, program, [])
                with open(self.log) as f:
                    line = f.read().strip()
                if r >= warmup:
                    self.starts.append((scenario, variant, r - warmup, split_start(started, ended, line)))
                    own = split_own_work(line)
                    if own is not None:
                        self.own_work.append((scenario, own))
            print(f"phases: round {r + 1}/{warmup + rounds} done" + (" (warm-up)" if r < warmup else ""))

    def lines(self):
        if not self.available:
            return ["", "## Phases of a warm start", "", "No timing runtime in this build: not measured."]
        out = ["", "## Phases of a warm start", "",
               "The launcher's timing build and a SHELL32 relay with the same marks, interleaved, "
               f"{len({s[2] for s in self.starts})} rounds; medians in ms, and the median of per-round "
               "differences (launcher − relay). The timing build is the shipped launcher plus the marks; "
               "its start is not the one the targets judge.", ""]
        for scenario, *_ in self.cases:
            out += [f"{scenario}:", "", "| phase | launcher | SHELL32 relay | launcher − relay (per round) |",
                    "|---|---|---|---|"]
            mine = {s[2]: s[3] for s in self.starts if s[0] == scenario and s[1] == "launcher"}
            base = {s[2]: s[3] for s in self.starts if s[0] == scenario and s[1] == "SHELL32 relay"}
            rounds = [r for r in mine if r in base]
            for i, name in enumerate(PHASES + ("whole start",)):
                def value(starts, r):
                    return sum(starts[r]) if i == len(PHASES) else starts[r][i]
                a = statistics.median(value(mine, r) for r in rounds) * 1000
                b = statistics.median(value(base, r) for r in rounds) * 1000
                d = statistics.median(value(mine, r) - value(base, r) for r in rounds) * 1000
                out.append(f"| {name} | {a:.1f} | {b:.1f} | {d:+.1f} |")
            out.append("")
            own = [steps for s, steps in self.own_work if s == scenario]
            if own:
                out += ["The launcher's own work (wWinMain to CreateProcessW), medians in µs:", "",
                        "| step | median | lowest |", "|---|---|---|"]
                for i, (_, _, what) in enumerate(OWN_STEPS):
                    values = [steps[i] * 1e6 for steps in own]
                    out.append(f"| {what} | {statistics.median(values):.0f} | {min(values):.0f} |")
                out.append("")
        return out
