"""What the version folders cost: the mark of use that every start of a
launcher with a default target directory holds, on a warm start and on a
warm start among 2,000 other files, against the same launcher with a given
spec (no mark) and, with --before-runtime, against an earlier runtime that
has no mark; and what the removal of old versions adds to a first start,
against the same first start built with --keep-old-versions, both finding
the same old version folders beside their own. Ratios are medians of
per-round ratios of interleaved starts. Writes version-folders.md.

    BUILD=<absolute build dir> bench/run.sh --version-folders [--before-runtime DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import measure
from crowded import stage_crowd
from measure import paired_ratio, run_wine

MARK = "onefile-in-use.lock"


def parse_arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", required=True)
    p.add_argument("--before-runtime", default=os.environ.get("BENCH_BEFORE_RUNTIME", ""))
    p.add_argument("--warm-runs", type=int, default=int(os.environ.get("BENCH_WARM_RUNS", "41")))
    p.add_argument("--first-runs", type=int, default=int(os.environ.get("BENCH_RUNS", "21")))
    p.add_argument("--warmup", type=int, default=int(os.environ.get("BENCH_WARMUP", "3")))
    p.add_argument("--old-versions", type=int, default=3, help="old version folders beside a first start")
    p.add_argument("--results", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "results"))
    return p.parse_args()


class VersionFolders:
    def __init__(self, args):
        self.args = args
        self.work = os.path.join(args.build, "bench", "version-folders")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.prefix = os.environ.get("ONEFILE_WINEPREFIX", os.path.join(args.build, "windows", "wineprefix"))
        self.env = measure.wine_environment(self.prefix)
        self.packer = os.path.join(args.build, "host", "tools", "packer", "packer")
        self.demo_app = os.path.join(args.build, "windows", "demo", "app")
        users = os.path.join(self.prefix, "drive_c", "users")
        user = sorted(u for u in os.listdir(users) if u.lower() != "public")[0]
        self.local = os.path.join(users, user, "AppData", "Local")
        self.samples = []  # (scenario, variant, round, wall_s)
        self.quiet = measure.Quiet(self.prefix, self.env, self.work)

    def build(self, name, *options):
        out = os.path.join(self.work, name + ".exe")
        subprocess.run([self.packer, "-q", "build", "--app", self.demo_app, "--main", "demo.exe", "--out", out,
                        "--level", "3", *options], check=True, stdin=subprocess.DEVNULL)
        return out

    def start(self, program):
        sample = run_wine(program, [], self.env)
        if sample.code != 0:
            raise SystemExit(f"{program} exited with {sample.code}")
        return sample

    def rounds(self, variants, runs, label):
        for r in range(self.args.warmup + runs):
            order = variants if r % 2 == 0 else list(reversed(variants))
            for scenario, variant, prepare, program in order:
                if prepare:
                    prepare()
                os.sync()
                self.quiet.wait()
                sample = self.start(program)
                if r >= self.args.warmup:
                    self.samples.append((scenario, variant, r - self.args.warmup, sample.wall_s))
            print(f"{label}: round {r + 1}/{self.args.warmup + runs}")
            sys.stdout.flush()

    def warm(self):
        launchers = {"marked": self.build("marked", "--product", "VF Bench", "--version", "1"),
                     "unmarked": self.build("unmarked", "--product", "VF Bench", "--version", "1",
                                            "--spec", "{CACHE_DIR}\\VF Bench Plain")}
        if self.args.before_runtime:
            launchers["before"] = self.build("before", "--product", "VF Bench Before", "--version", "1",
                                             "--runtime", self.args.before_runtime)
        crowd = os.path.join(self.work, "crowded")
        os.makedirs(crowd)
        stage_crowd(crowd, 2000)
        variants = []
        for name, exe in launchers.items():
            self.start(exe)  # unpacks: every timed start below is warm
            variants.append(("warm", name, None, exe))
            variants.append(("crowded warm", name, None, shutil.copy(exe, os.path.join(crowd, name + ".exe"))))
        self.rounds(variants, self.args.warm_runs, "warm")
        self.has_before = "before" in launchers

    def first(self):
        apps = os.path.join(self.local, "VF Bench First")
        shutil.rmtree(apps, ignore_errors=True)
        removing = self.build("first", "--product", "VF Bench First", "--version", "2")
        keeping = self.build("first-keep", "--product", "VF Bench First", "--version", "2", "--keep-old-versions")
        self.start(keeping)
        own = [n for n in os.listdir(apps)]
        assert len(own) == 1, own
        own = os.path.join(apps, own[0])
        old = [os.path.join(apps, f"1.{n}.0.0-0000000{n}") for n in range(self.args.old_versions)]

        def prepare():
            shutil.rmtree(own, ignore_errors=True)
            for folder in old:
                if not os.path.isdir(folder):
                    shutil.copytree(self.demo_app, folder)
                    open(os.path.join(folder, MARK), "wb").close()
        self.rounds([("first start", "removes old versions", prepare, removing),
                     ("first start", "--keep-old-versions", prepare, keeping)], self.args.first_runs, "first")
        # The last start of the removing launcher took every old folder.
        if self.args.warmup + self.args.first_runs > 0:
            prepare()
            self.start(removing)
            if any(os.path.isdir(folder) for folder in old):
                raise SystemExit("a first start left an idle old version folder")

    def report(self):
        def median_ms(scenario, variant):
            return statistics.median(s[3] for s in self.samples if s[:2] == (scenario, variant)) * 1000

        rows = []
        pairs = [("warm", "marked", "unmarked"), ("crowded warm", "marked", "unmarked")]
        if self.has_before:
            pairs += [("warm", "marked", "before"), ("crowded warm", "marked", "before")]
        pairs.append(("first start", "removes old versions", "--keep-old-versions"))
        for scenario, mine, baseline in pairs:
            ratio = paired_ratio(self.samples, (scenario, mine), (scenario, baseline))
            rows.append(f"| {scenario} | {mine} | {median_ms(scenario, mine):.0f} ms | {baseline} | "
                        f"{median_ms(scenario, baseline):.0f} ms | {ratio:.3f} |")
        lines = ["# Version folders: the mark of use and the removal of old versions", "",
                 f"Run {time.strftime('%Y-%m-%d %H:%M')} on {os.cpu_count()} cores, load average "
                 f"{os.getloadavg()[0]:.1f} at the end; the demo application (6 files), "
                 f"{self.args.warm_runs} warm and {self.args.first_runs} first-start rounds after "
                 f"{self.args.warmup} warm-up rounds. marked: a default target directory (the start holds "
                 f"its mark); unmarked: the same runtime with a given spec; before: "
                 f"{self.args.before_runtime or '(not run)'}, a default folder without a mark. First "
                 f"start: {self.args.old_versions} idle old version folders of the demo's files beside "
                 f"the start's own, remade before every start of both variants.", "",
                 "| scenario | launcher | median | baseline | median | ratio (median of per-round ratios) |",
                 "|---|---|---|---|---|---|"] + rows
        os.makedirs(self.args.results, exist_ok=True)
        with open(os.path.join(self.args.results, "version-folders.md"), "w") as out:
            out.write("\n".join(lines) + "\n")
        print("\n".join(lines))


def main():
    bench = VersionFolders(parse_arguments())
    try:
        bench.warm()
        bench.first()
    finally:
        bench.quiet.close()
    bench.report()


if __name__ == "__main__":
    main()
