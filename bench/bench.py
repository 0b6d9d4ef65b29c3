#!/usr/bin/env python3
"""Start-up benchmarks of a packed launcher under Wine.

Packs a realistic application (bench/workload.py), then measures cold, warm
and repair starts, peak memory and the packer against baselines measured in
the same run, and writes the table and the raw runs to bench/results/.

All runs share one Wine prefix and its one running wineserver (bench/run.sh
starts it). Timings are whole-process wall times of wine64 from Unix; each
scenario's variants run interleaved, round by round, after warm-up rounds
that are thrown away, so drift in the machine's load hits all of them alike.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import crowded
import many_bench
import measure
import phases
import report
import syscalls
import trace
import warm_agreement
import workload
from measure import paired_floor_ratio, paired_ratio, run_wine, run_in_runner, summarise, windows_path

MIB = 1024 * 1024
# The launcher's extra memory beyond a bare relay: the zstd window on a cold
# start, and a little for buffers and tables on both.
ZSTD_WINDOW = 128 * MIB
SLACK = 4 * MIB
WARM_RUNS = 101
MAX_REPEATED = 5


def parse_arguments():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="absolute build directory")
    p.add_argument("--zstd-exe", required=True, help="the Windows zstd.exe")
    p.add_argument("--results", default=os.path.join(here, "results"))
    # A cold round of the application costs about 4 s, one of the many-file
    # tree about 10 s; with 11 rounds a busy machine left the many-file cold
    # medians 36 % apart between quartiles.
    p.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "21")),
                   help="timed rounds of the cold and repair starts")
    # A warm start is a few hundred milliseconds of mostly process start,
    # and single starts vary by half of that: with 11 rounds two runs' warm
    # ratios came up to 14 % apart here, with 61 still 5-8 % (see
    # warm-agreement.md), with 101 within 3 %. A warm round costs about 1.5 s
    # for both workloads.
    p.add_argument("--warm-runs", type=int, default=int(os.environ.get("BENCH_WARM_RUNS", str(WARM_RUNS))),
                   help="timed rounds of the warm starts")
    p.add_argument("--warmup", type=int, default=int(os.environ.get("BENCH_WARMUP", "2")))
    p.add_argument("--memory-runs", type=int, default=int(os.environ.get("BENCH_MEMORY_RUNS", "3")))
    p.add_argument("--many-files", type=int, default=int(os.environ.get("BENCH_MANY_FILES", "3000")),
                   help="files of the many-file workload (0: skip it)")
    p.add_argument("--one-folder", default=os.environ.get("BENCH_ONE_FOLDER", "1000,4000"),
                   help="file counts of the one-folder runs, comma-separated (empty: skip them)")
    p.add_argument("--one-folder-runs", type=int, default=int(os.environ.get("BENCH_ONE_FOLDER_RUNS", "3")))
    p.add_argument("--packer-threads", default=os.environ.get("BENCH_PACKER_THREADS", "1,2,4,all"),
                   help="thread counts to time the packer with (empty: skip)")
    p.add_argument("--crowd", type=int, default=int(os.environ.get("BENCH_CROWD", "2000")),
                   help="other files beside the launcher in the crowded-folder warm case (0: skip it)")
    p.add_argument("--phase-runs", type=int, default=int(os.environ.get("BENCH_PHASE_RUNS", "51")),
                   help="rounds of the timing builds' per-phase breakdown (0: skip it)")
    p.add_argument("--before-runtime", default=os.environ.get("BENCH_BEFORE_RUNTIME", ""),
                   help="another launcher runtime (an earlier build's runtime/), packed with the same payload "
                        "and timed in every start loop beside the launcher, for before/after ratios of one run")
    p.add_argument("--agreement", metavar="ROUNDS,...",
                   help="only the warm starts: two runs at each round count, to see how many rounds make "
                        "two runs agree (results in warm-agreement.md); nothing else is measured")
    return p.parse_args()


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = args.build
        self.work = os.path.join(self.build, "bench")
        self.prefix = os.environ.get("ONEFILE_WINEPREFIX",
                                     os.path.join(self.build, "windows", "wineprefix"))
        self.env = measure.wine_environment(self.prefix)
        # The server's processor time shows work that a program hands to it
        # (every handle, path and rename passes through it); run.sh has
        # started it before this.
        self.server = measure.server_pid(self.prefix)
        self.packer = os.path.join(self.build, "host", "tools", "packer", "packer")
        self.demo_app = os.path.join(self.build, "windows", "demo", "app")
        self.runner = os.path.join(self.build, "windows", "tests", "support", "runner.exe")
        self.app = os.path.join(self.work, "app")
        self.launcher_dir = os.path.join(self.work, "launcher")
        self.launcher = os.path.join(self.launcher_dir, "launcher.exe")
        # {PROGRAM_DIR} keeps the cache beside the launcher: on the same disk
        # as everything else here, and never shared with another tree.
        self.cache = os.path.join(self.launcher_dir, "cache")
        self.relay = os.path.join(self.work, "relay.exe")
        self.relay32 = os.path.join(self.work, "relay-shell32.exe")
        self.frame = os.path.join(self.work, "frame.zst")
        self.floor_out = os.path.join(self.work, "floor.out")
        # (scenario, variant, round, wall_s, maxrss_kib, cpu_s, server_cpu_s)
        self.samples = []
        self.memory = []        # (variant, round, peak_working_set, elapsed_us)
        self.facts = {}
        self.cache_state = "unknown"
        self.before_launcher = None
        self.crowded = None
        self.loads = []         # the load average after each round
        self.repeated = []      # failed starts that did not fail again, timed once more
        self.comparisons = []   # (scenario, after vs baseline, before vs baseline, after / before)
        self.quiet = None

    # ---- Preparing the application and the programs --------------------

    def prepare(self):
        self.facts["load_at_start"] = os.getloadavg()[0]
        os.makedirs(self.work, exist_ok=True)
        self.quiet = measure.Quiet(self.prefix, self.env, self.work)
        placed = workload.stage_application(self.demo_app, self.app)
        files, size = workload.tree_figures(self.app)
        largest = max(placed, key=lambda rel: os.path.getsize(os.path.join(self.app, rel)))
        self.facts.update(files=files, bytes=size, libraries=len(placed),
                          folders=len({os.path.dirname(rel) for rel in placed}),
                          largest=largest, largest_bytes=os.path.getsize(os.path.join(self.app, largest)))

        payload_file = os.path.join(self.work, "payload.bin")
        start = time.perf_counter()
        self.check([self.packer, "payload", "--app", self.app, "--main", "demo.exe",
                    "--out", payload_file])
        self.facts["packer_s"] = time.perf_counter() - start
        if os.path.exists(self.launcher_dir):
            shutil.rmtree(self.launcher_dir)
        os.makedirs(self.launcher_dir)
        # The payload just made, embedded as it is: packing it a second time
        # would only cost another minute.
        self.check([self.packer, "build", "--payload", payload_file, "--main", "demo.exe",
                    "--out", self.launcher, "--spec", "{PROGRAM_DIR}\\cache"])

        if self.args.before_runtime:
            self.before_launcher = os.path.join(self.launcher_dir, "launcher-before.exe")
            self.check([self.packer, "build", "--payload", payload_file, "--main", "demo.exe",
                        "--out", self.before_launcher, "--spec", "{PROGRAM_DIR}\\cache",
                        "--runtime", os.path.abspath(self.args.before_runtime)])

        payload = workload.read_payload(payload_file)
        with open(self.launcher, "rb") as f:
            if f.read().find(payload.frame) < 0:
                raise SystemExit("the launcher does not carry the payload's data stream")
        with open(self.frame, "wb") as f:
            f.write(payload.frame)
        self.payload = payload
        self.facts.update(payload_bytes=payload.total_size, index_bytes=payload.index_size,
                          data_bytes=payload.data_size, entries=len(payload.entries),
                          content_bytes=sum(e.size for e in payload.entries),
                          launcher_bytes=os.path.getsize(self.launcher))
        self.damaged = max(payload.entries, key=lambda e: e.size).name
        # The relays are built for the launcher's subsystem (the demo's,
        # console): a console program under Wine starts with a console host
        # that a windows one lacks, and a windows parent's console child
        # makes one of its own, so the two subsystems start differently.
        self.subsystem = measure.pe_subsystem(self.launcher)
        measure.build_relay(os.path.join(self.cache, "demo.exe"), self.relay, shell32=False,
                            subsystem=self.subsystem)
        measure.build_relay(os.path.join(self.cache, "demo.exe"), self.relay32, shell32=True,
                            subsystem=self.subsystem)
        self.payload_file = payload_file
        self.print_workload()

    def compress_reference(self):
        """The same bytes for the command-line compressor, from the files
        themselves, so the comparison also proves what the payload holds."""
        payload = self.payload
        content = os.path.join(self.work, "content.bin")
        workload.write_concatenation(payload, self.app, content)
        reference = os.path.join(self.work, "reference.zst")
        start = time.perf_counter()
        self.check(["zstd", "-q", "-f", "-19", "--long=27", content, "-o", reference])
        self.facts["zstd_s"] = time.perf_counter() - start
        self.facts["zstd_bytes"] = os.path.getsize(reference)
        os.remove(content)
        os.remove(reference)

    def print_workload(self):
        f = self.facts
        print(f"workload: {f['files']} files, {f['bytes']:,} bytes "
              f"({f['libraries']} Wine PE files in {f['folders']} folders + the demo application); largest "
              f"{f['largest']} {f['largest_bytes']:,} bytes")
        print(f"payload: {f['payload_bytes']:,} bytes (index {f['index_bytes']:,}, "
              f"data stream {f['data_bytes']:,}) for {f['entries']} entries, "
              f"{f['content_bytes']:,} content bytes; launcher {f['launcher_bytes']:,} bytes")
        sys.stdout.flush()

    @staticmethod
    def check(argv):
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise SystemExit(f"failed ({done.returncode}): {' '.join(argv)}\n"
                             + done.stdout.decode(errors="replace"))

    # ---- Cache states ----------------------------------------------------

    def drop_cache(self):
        shutil.rmtree(self.cache, ignore_errors=True)
        self.cache_state = "absent"

    def complete_cache(self):
        if self.cache_state != "complete":
            self.expect_zero(run_wine(self.launcher, [], self.env), "launcher (untimed)")
            self.cache_state = "complete"

    def damage_cache(self):
        """Changes one byte in the middle of the largest file, as any writer
        would: its size stays, its last-write time moves off the stamp."""
        self.complete_cache()
        path = os.path.join(self.cache, *self.damaged.split("\\"))
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.cache_state = "damaged"

    @staticmethod
    def expect_zero(sample, what):
        if sample.code != 0:
            raise SystemExit(f"{what} exited with {sample.code}")
        return sample

    # ---- Timed scenarios -------------------------------------------------

    def cold_variants(self):
        """(scenario, variant, preparation, program, arguments, state after)."""
        zstd_args = ["-q", "-d", "-f", windows_path(self.frame), "-o", windows_path(self.floor_out)]
        direct_child = os.path.join(self.app, "demo.exe")
        remove_floor = lambda: os.path.exists(self.floor_out) and os.remove(self.floor_out)
        complete = lambda: setattr(self, "cache_state", "complete")
        variants = [
            ("cold", "launcher", self.drop_cache, self.launcher, [], complete),
            ("cold", "zstd.exe -d -o", remove_floor, self.args.zstd_exe, zstd_args, None),
            ("cold", "child start", None, direct_child, [], None),
            # In this loop too, so that each round has the whole floor.
            ("cold", "SHELL32 relay", self.complete_cache, self.relay32, [], None),
            ("repair", "launcher", self.damage_cache, self.launcher, [], complete),
        ]
        if self.before_launcher:
            variants += [("cold", "launcher before", self.drop_cache, self.before_launcher, [], complete),
                         ("repair", "launcher before", self.damage_cache, self.before_launcher, [], complete)]
        return variants

    def warm_variants(self):
        cached_child = os.path.join(self.cache, "demo.exe")
        complete = lambda: setattr(self, "cache_state", "complete")
        variants = [
            ("warm", "launcher", self.complete_cache, self.launcher, [], complete),
            ("warm", "relay", self.complete_cache, self.relay, [], None),
            ("warm", "SHELL32 relay", self.complete_cache, self.relay32, [], None),
            ("warm", "child start", self.complete_cache, cached_child, [], None),
        ]
        if self.before_launcher:
            variants.append(("warm", "launcher before", self.complete_cache, self.before_launcher, [], complete))
        return variants

    def timed_rounds(self):
        self.run_rounds(self.cold_variants(), self.args.runs, self.args.warmup, "cold and repair: ")
        self.run_rounds(self.warm_variants(), self.args.warm_runs, self.args.warmup, "warm: ")
        if self.args.crowd > 0:
            self.crowded = crowded.Crowded(self, self.args.crowd)
            self.run_rounds(self.crowded.variants(), self.args.warm_runs, self.args.warmup,
                            f"warm among {self.args.crowd:,} files: ")
        self.verify_cache()
        if os.path.getsize(self.floor_out) != self.facts["content_bytes"]:
            raise SystemExit("zstd.exe decoded the frame to the wrong number of bytes")
        os.remove(self.floor_out)

    def run_rounds(self, variants, runs, warmup, label):
        """Runs every variant once per round, in alternating order; keeps the
        samples of the rounds after the warm-up ones."""
        total = warmup + runs
        for r in range(total):
            # Alternate the order so that no variant always follows the same
            # one (the page cache's write-back of a cold start, for one).
            order = variants if r % 2 == 0 else list(reversed(variants))
            for scenario, variant, prepare, program, arguments, after in order:
                while True:
                    if prepare:
                        prepare()
                    os.sync()
                    self.quiet.wait()
                    server_before = measure.process_cpu_s(self.server)
                    sample = run_wine(program, arguments, self.env)
                    if sample.code == 0:
                        break
                    self.explain_failure(f"{scenario}/{variant}", sample.code, program, arguments)
                server_cpu = measure.process_cpu_s(self.server) - server_before
                if after:
                    after()
                if r >= warmup:
                    self.samples.append((scenario, variant, r - warmup, sample.wall_s,
                                         sample.maxrss_kib, sample.cpu_s, server_cpu))
            self.loads.append(os.getloadavg()[0])
            print(f"{label}round {r + 1}/{total} done" + (" (warm-up)" if r < warmup else ""))
            sys.stdout.flush()

    def explain_failure(self, what, code, program, arguments):
        """After a failed timed start: starts the program once more to see
        what it says (the timed starts discard their output so that writing
        it costs nothing). A failure that does not come again (under heavy
        load a Wine process sometimes dies in Wine's own start-up, exit code
        1) is noted, and the start is timed again; a few at most. Any other
        stops the run."""
        again = subprocess.run([measure.WINE, program, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if again.returncode == 0 and len(self.repeated) < MAX_REPEATED:
            self.repeated.append(f"{what} exited with {code}, started again with 0")
            print(f"{self.repeated[-1]}: timed again")
            return
        raise SystemExit(f"{what} exited with {code}; started again it exited with {again.returncode} "
                         f"and said:\n" + again.stdout.decode(errors="replace")[-2000:])

    def phase_rounds(self):
        self.phases = None
        if self.args.phase_runs > 0:
            self.phases = phases.Phases(self, self.crowded)
            if self.phases.available:
                self.phases.run(self.args.phase_runs, self.args.warmup)
            self.verify_cache()
        if self.crowded:
            self.crowded.remove()

    def compare(self, scenario, after, before, baseline_after, baseline_before):
        """Notes one scenario's ratio with the launcher and with the launcher
        of --before-runtime, and the median of their per-round quotient."""
        self.comparisons.append((scenario, baseline_after, baseline_before,
                                 paired_ratio(self.samples, after, before)))

    def verify_cache(self):
        files, size = workload.tree_figures(self.cache)
        if files != len(self.payload.entries) or size != self.facts["content_bytes"]:
            raise SystemExit(f"the cache holds {files} files, {size} bytes after the runs")

    def memory_rounds(self):
        """Peak working set as the Windows harness reads it."""
        if not os.path.exists(self.runner):
            print("no runner.exe: Windows peak working sets are not measured")
            return
        out = os.path.join(self.work, "runner.out")
        cases = [("cold launcher", self.drop_cache, self.launcher),
                 ("warm launcher", self.complete_cache, self.launcher),
                 ("relay", self.complete_cache, self.relay)]
        for r in range(self.args.memory_runs):
            for variant, prepare, program in cases:
                prepare()
                os.sync()
                figures = run_in_runner(self.runner, program, [], self.env, out)
                if figures.get("exit") != 0:
                    raise SystemExit(f"{variant} under the harness exited with {figures.get('exit')}")
                self.cache_state = "complete"
                self.memory.append((variant, r, figures["peak_working_set"], figures["elapsed_us"]))

    def count_calls(self):
        self.complete_cache()
        self.calls = syscalls.trace_warm_start(self.launcher, self.prefix,
                                               os.path.join(self.work, "relay-trace.log"))
        self.verify_cache()

    # ---- Figures ---------------------------------------------------------

    def rows(self):
        def wall(scenario, variant):
            return summarise([s[3] for s in self.samples if s[0] == scenario and s[1] == variant])

        def rss(scenario, variant):
            return summarise([s[4] * 1024 for s in self.samples if s[0] == scenario and s[1] == variant])

        cold, decode, child = wall("cold", "launcher"), wall("cold", "zstd.exe -d -o"), wall("cold", "child start")
        repair = wall("repair", "launcher")
        warm, relay, direct = wall("warm", "launcher"), wall("warm", "relay"), wall("warm", "child start")
        floor = decode.median + child.median
        relay32 = wall("warm", "SHELL32 relay")
        cold_relay32 = wall("cold", "SHELL32 relay")
        cold_floor = (("cold", "zstd.exe -d -o"), ("cold", "SHELL32 relay"))
        rows = [
            report.time_row("cold start vs zstd.exe -d + SHELL32 relay", cold, decode.median + cold_relay32.median,
                            1.10, f"floor = {report.ms(decode.median)} zstd.exe + {report.ms(cold_relay32.median)} "
                            f"child started by a relay that also makes the launcher's SHELL32 call",
                            paired=paired_floor_ratio(self.samples, ("cold", "launcher"), cold_floor)),
            report.time_row("warm start vs SHELL32 relay", warm, relay32.median, 1.02,
                            "the relay asks for the local application-data folder, as the launcher must, "
                            "so it loads SHELL32 and what comes with it",
                            paired=paired_ratio(self.samples, ("warm", "launcher"), ("warm", "SHELL32 relay"))),
            report.time_row("repair start vs cold start", repair, cold.median, 1.10,
                            f"one byte changed in {self.damaged}",
                            paired=paired_ratio(self.samples, ("repair", "launcher"), ("cold", "launcher"))),
            report.time_row("cold start vs zstd.exe -d + child", cold, floor, 1.25,
                            f"floor = {report.ms(decode.median)} zstd.exe + {report.ms(child.median)} child "
                            f"start from Unix; with the child started by the bare relay instead "
                            f"({report.ms(relay.median)}, one process start more) the ratio is "
                            f"{cold.median / (decode.median + relay.median):.2f}"),
            report.time_row("warm start vs relay", warm, relay.median, 1.05,
                            f"bare relay without SHELL32; direct child start {report.ms(direct.median)}",
                            paired=paired_ratio(self.samples, ("warm", "launcher"), ("warm", "relay"))),
        ]
        if self.crowded:
            crowded_warm, crowded_relay = wall("crowded warm", "launcher"), wall("crowded warm", "SHELL32 relay")
            rows.insert(2, report.time_row(
                f"warm start among {self.crowded.count:,} files vs SHELL32 relay", crowded_warm,
                crowded_relay.median, 1.03,
                f"launcher and relay in one folder with {self.crowded.count:,} other files",
                paired=paired_ratio(self.samples, ("crowded warm", "launcher"),
                                    ("crowded warm", "SHELL32 relay"))))
        if self.before_launcher:
            self.compare("cold start vs zstd.exe -d + SHELL32 relay", ("cold", "launcher"),
                         ("cold", "launcher before"), paired_floor_ratio(self.samples, ("cold", "launcher"), cold_floor),
                         paired_floor_ratio(self.samples, ("cold", "launcher before"), cold_floor))
            self.compare("warm start vs SHELL32 relay", ("warm", "launcher"), ("warm", "launcher before"),
                         paired_ratio(self.samples, ("warm", "launcher"), ("warm", "SHELL32 relay")),
                         paired_ratio(self.samples, ("warm", "launcher before"), ("warm", "SHELL32 relay")))
            if self.crowded:
                key = ("crowded warm", "SHELL32 relay")
                self.compare(f"warm start among {self.crowded.count:,} files vs SHELL32 relay",
                             ("crowded warm", "launcher"), ("crowded warm", "launcher before"),
                             paired_ratio(self.samples, ("crowded warm", "launcher"), key),
                             paired_ratio(self.samples, ("crowded warm", "launcher before"), key))
            self.compare("repair start vs its cold start", ("repair", "launcher"), ("repair", "launcher before"),
                         paired_ratio(self.samples, ("repair", "launcher"), ("cold", "launcher")),
                         paired_ratio(self.samples, ("repair", "launcher before"), ("cold", "launcher before")))
        relay_rss = rss("warm", "relay").median
        rows.append(report.memory_row("cold peak RSS vs relay", rss("cold", "launcher").median,
                                      relay_rss, ZSTD_WINDOW + SLACK, "relay + 132 MiB"))
        rows.append(report.memory_row("warm peak RSS vs relay", rss("warm", "launcher").median,
                                      relay_rss, SLACK, "relay + 4 MiB"))
        if self.memory:
            def ws(variant):
                return summarise([m[2] for m in self.memory if m[0] == variant]).median
            rows.append(report.memory_row("cold peak working set vs relay", ws("cold launcher"),
                                          ws("relay"), ZSTD_WINDOW + SLACK, "relay + 132 MiB"))
            rows.append(report.memory_row("warm peak working set vs relay", ws("warm launcher"),
                                          ws("relay"), SLACK, "relay + 4 MiB"))
        f = self.facts
        rows.append(report.size_row("payload vs zstd -19 --long=27", f["payload_bytes"],
                                    f["zstd_bytes"], 1.01,
                                    f"the whole payload (index and trailer included) against the "
                                    f"bare zstd output; data stream alone {f['data_bytes']:,} B"))
        rows.append(report.info_row("packer time vs zstd -19 --long=27", f["packer_s"],
                                    f["zstd_s"], "s", "one run each, the packer on every core; "
                                    "zstd at its default of one worker thread"))
        for threads, seconds, peak, same in self.packer_runs:
            rows.append(report.rate_row(f"packer, {threads} thread{'s' if threads != 1 else ''}",
                                        f["content_bytes"] / seconds, f["content_bytes"] / f["zstd_s"],
                                        f"{seconds:.1f} s, peak RSS {report.mib(peak)}; payload "
                                        f"{'identical to' if same else 'DIFFERS from'} the one of the "
                                        f"first thread count; baseline: zstd -19 --long=27 on one thread"))
        calls = dict(self.calls["by_function"])
        queries = calls.pop("GetFileAttributesExW", 0)
        others = ", ".join(f"{n} {name}" for name, n in sorted(calls.items(), key=lambda kv: -kv[1]))
        rows.append(report.count_row("warm: attribute queries per file",
                                     queries / len(self.payload.entries), 1.0,
                                     f"{queries} GetFileAttributesExW for {len(self.payload.entries)} "
                                     f"entries; the only other file calls from the launcher's image: "
                                     f"{others or 'none'}"))
        return rows


    def packer_threads(self):
        """Times the packer at each thread count on the application; every
        payload must be the same bytes."""
        self.packer_runs = []
        counts = [c.strip() for c in self.args.packer_threads.split(",") if c.strip()]
        first = None
        for text in counts:
            threads = os.cpu_count() if text == "all" else int(text)
            out = os.path.join(self.work, f"payload-{threads}.bin")
            usage = os.path.join(self.work, "packer-usage.txt")
            start = time.perf_counter()
            self.check(["/usr/bin/time", "-f", "%M", "-o", usage, self.packer, "payload", "--app", self.app,
                        "--main", "demo.exe", "--out", out, "--threads", str(threads)])
            seconds = time.perf_counter() - start
            with open(usage) as f:
                peak = int(f.read().split()[-1]) * 1024
            with open(out, "rb") as f:
                blob = f.read()
            first = first if first is not None else blob
            self.packer_runs.append((threads, seconds, peak, blob == first))
            os.remove(out)
            print(f"packer with {threads} threads: {seconds:.1f} s, peak {peak / MIB:.0f} MiB")
            sys.stdout.flush()
        with open(self.payload_file, "rb") as f:
            if first is not None and f.read() != first:
                raise SystemExit("the packer's default thread count gave other bytes")


def main():
    args = parse_arguments()
    bench = Bench(args)
    try:
        bench.prepare()
        if args.agreement:
            warm_agreement.run(bench, [int(n) for n in args.agreement.split(",")])
            return
        bench.compress_reference()
        bench.timed_rounds()
        bench.phase_rounds()
        bench.memory_rounds()
        bench.count_calls()
        bench.packer_threads()
        rows = bench.rows()
        many = many_bench.ManyFilesBench(bench)
        rows += many.run()
        report.write_all(args.results, rows, bench)
    finally:
        if bench.quiet is not None:
            bench.quiet.close()


if __name__ == "__main__":
    main()
