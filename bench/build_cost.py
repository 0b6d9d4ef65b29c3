#!/usr/bin/env python3
"""What building a launcher costs over packing its payload alone, for a
0.3 MB and a 30 MB application: `build` against `payload` of the same
folder, both at the default level, by the current packer and, given
--before, by an earlier build's packer in the same run. Every round times
the four commands of one application interleaved (their order alternates
between rounds); the ratio is the median of the per-round ratios of build to
payload, each pair timed within the same round. The target: a build costs
at most 1.15 times its payload.

    python3 bench/build_cost.py --build BUILD [--before OLD_BUILD] [--rounds N]

BUILD and OLD_BUILD are build directories (their host/ packer and
windows/runtime). Results: bench/results/build-cost.md."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from workload import LIBRARY_SOURCE  # noqa: E402

TARGET = 1.15
SIZES = [("0.3 MB", 300_000), ("30 MB", 30_000_000)]


def stage(folder, size):
    """The first program of Debian's Wine package no larger than a third of
    size as the main program, then its other files by name, none larger
    than that either, until the folder holds size bytes. The same package
    gives the same folder."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names = sorted(n for n in os.listdir(LIBRARY_SOURCE) if os.path.isfile(os.path.join(LIBRARY_SOURCE, n)))
    fits = [n for n in names if os.path.getsize(os.path.join(LIBRARY_SOURCE, n)) <= size // 3]
    main = next(n for n in fits if n.endswith(".exe"))
    total = 0
    for name in [main] + [n for n in fits if n != main]:
        if total >= size:
            break
        shutil.copyfile(os.path.join(LIBRARY_SOURCE, name), os.path.join(folder, name))
        total += os.path.getsize(os.path.join(LIBRARY_SOURCE, name))
    return main, total


def timed(command, env):
    started = time.perf_counter()
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--before")
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    work = os.path.join(args.build, "bench-build-cost")
    packers = [("after", args.build)] + ([("before", args.before)] if args.before else [])
    lines = ["# Building a launcher against packing its payload", "",
             "Median of %d rounds each; the ratio is the median of per-round ratios. Target: build <= %.2f x payload."
             % (args.rounds, TARGET), "",
             "| Application | Packer | payload | build | build / payload | payload bytes |", "|---|---|---|---|---|---|"]
    for label, size in SIZES:
        app = os.path.join(work, label.replace(" ", "_"))
        main_program, total = stage(app, size)
        times = {(name, kind): [] for name, _ in packers for kind in ("payload", "build")}
        commands = []
        for name, build in packers:
            packer = os.path.join(build, "host", "tools", "packer", "packer")
            env = dict(os.environ, ONEFILE_RUNTIME=os.path.join(build, "windows", "runtime"))
            out = os.path.join(work, name)
            os.makedirs(out, exist_ok=True)
            common = ["--app", app, "--main", main_program, "-q"]
            commands.append(((name, "payload"), [packer, "payload", *common, "--out", os.path.join(out, "p.bin")], env))
            commands.append(((name, "build"), [packer, "build", *common, "--out", os.path.join(out, "L.exe")], env))
        for _, command, env in commands:  # warm-up: the files in the page cache
            timed(command, env)
        for round_number in range(args.rounds):
            order = commands if round_number % 2 == 0 else commands[::-1]
            for key, command, env in order:
                times[key].append(timed(command, env))
        for name, _ in packers:
            ratios = [b / p for b, p in zip(times[(name, "build")], times[(name, "payload")])]
            payload_bytes = os.path.getsize(os.path.join(work, name, "p.bin"))
            lines.append("| %s (%d bytes) | %s | %.0f ms | %.0f ms | %.3f | %d |" % (
                label, total, name, 1000 * statistics.median(times[(name, "payload")]),
                1000 * statistics.median(times[(name, "build")]), statistics.median(ratios), payload_bytes))
    text = "\n".join(lines) + "\n"
    print(text)
    results = os.path.join(HERE, "results")
    os.makedirs(results, exist_ok=True)
    with open(os.path.join(results, "build-cost.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
