"""The many-file benchmarks: cold, warm and repair starts of a tree of a few
thousand small files against their floors, the system calls per file from a
trace, and the cost of a folder's size when every file sits in one folder."""
import os
import shutil
import statistics
import subprocess
import sys

import many_files
import measure
import report
import trace
import workload
from measure import paired_difference, paired_floor_ratio, paired_ratio, run_wine, summarise, windows_path

HERE = os.path.dirname(os.path.abspath(__file__))


class Packed:
    """A generated application packed into a launcher whose cache sits beside it."""

    def __init__(self, bench, name, stage, before=False):
        self.bench = bench
        self.work = os.path.join(bench.work, name)
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.work, exist_ok=True)
        self.generated = stage(bench.demo_app, self.app)
        self.launcher_dir = os.path.join(self.work, "launcher")
        self.launcher = os.path.join(self.launcher_dir, "launcher.exe")
        self.cache = os.path.join(self.launcher_dir, "cache")
        payload_file = os.path.join(self.work, "payload.bin")
        bench.check([bench.packer, "payload", "--app", self.app, "--main", "demo.exe", "--out", payload_file])
        shutil.rmtree(self.launcher_dir, ignore_errors=True)
        os.makedirs(self.launcher_dir)
        bench.check([bench.packer, "build", "--payload", payload_file, "--main", "demo.exe",
                     "--out", self.launcher, "--spec", "{PROGRAM_DIR}\\cache"])
        self.before = None
        if before and bench.args.before_runtime:
            self.before = os.path.join(self.launcher_dir, "launcher-before.exe")
            bench.check([bench.packer, "build", "--payload", payload_file, "--main", "demo.exe",
                         "--out", self.before, "--spec", "{PROGRAM_DIR}\\cache",
                         "--runtime", os.path.abspath(bench.args.before_runtime)])
        self.payload = workload.read_payload(payload_file)
        self.files = len(self.payload.entries)
        self.content_bytes = sum(e.size for e in self.payload.entries)

    def drop_cache(self):
        shutil.rmtree(self.cache, ignore_errors=True)

    def empty_folders(self):
        """The cache with every folder of the tree but no file: each file is
        looked for before it is written."""
        self.drop_cache()
        for directory, _, _ in os.walk(self.app):
            os.makedirs(os.path.join(self.cache, os.path.relpath(directory, self.app)), exist_ok=True)

    def complete_cache(self):
        if workload.tree_figures(self.cache) != (self.files, self.content_bytes):
            self.drop_cache()
            self.bench.expect_zero(run_wine(self.launcher, [], self.bench.env), "launcher (untimed)")

    def damage_cache(self, name):
        self.complete_cache()
        path = os.path.join(self.cache, *name.split("\\"))
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))

    def verify(self):
        if workload.tree_figures(self.cache) != (self.files, self.content_bytes):
            raise SystemExit(f"the cache of {self.work} is not complete after the runs")


def pack_tree(bench, files):
    """The many-file application packed, with a SHELL32 relay for its cache."""
    t = Packed(bench, "many", lambda demo, app: many_files.stage_many_files(demo, app, files=files), before=True)
    relay32 = os.path.join(t.work, "relay-shell32.exe")
    measure.build_relay(os.path.join(t.cache, "demo.exe"), relay32, shell32=True,
                        subsystem=measure.pe_subsystem(t.launcher))
    return t, relay32


def warm_variants(t, relay32):
    variants = [
        ("many warm", "launcher", t.complete_cache, t.launcher, [], None),
        ("many warm", "SHELL32 relay", t.complete_cache, relay32, [], None),
    ]
    if t.before:
        variants.append(("many warm", "launcher before", t.complete_cache, t.before, [], None))
    return variants


class ManyFilesBench:
    def __init__(self, bench):
        self.bench = bench
        self.args = bench.args
        self.lines = []

    def run(self):
        rows = []
        if self.args.many_files > 0:
            rows += self.tree()
        sizes = [int(n) for n in self.args.one_folder.split(",") if n.strip()]
        if sizes:
            self.one_folder(sizes)
        self.bench.extra_markdown = self.lines
        return rows

    # ---- A tree of many small files ------------------------------------

    def tree(self):
        b = self.bench
        n = self.args.many_files
        t, relay32 = pack_tree(b, n)
        generated, folders = t.generated
        frame = os.path.join(t.work, "frame.zst")
        with open(frame, "wb") as f:
            f.write(t.payload.frame)
        listing = os.path.join(t.work, "floor-list.txt")
        many_files.write_floor_list(t.payload, listing)
        decoded = os.path.join(t.work, "floor-input.bin")
        floor_out = os.path.join(t.work, "floor.out")
        floor_tree = os.path.join(t.work, "floor-tree")
        b.expect_zero(run_wine(self.args.zstd_exe, ["-q", "-d", "-f", windows_path(frame), "-o",
                                                     windows_path(decoded)], b.env), "zstd.exe (untimed)")
        floor = os.path.join(t.work, "unpack_floor.exe")
        b.check(["x86_64-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-static", "-municode", "-s",
                 os.path.join(HERE, "unpack_floor.cpp"), "-o", floor])
        damaged = max(t.payload.entries, key=lambda e: e.size).name
        print(f"many-file workload: {t.files} files ({generated} generated in {folders} folders), "
              f"{t.content_bytes:,} bytes, payload {t.payload.total_size:,} bytes")
        sys.stdout.flush()

        floor_args = [windows_path(listing), windows_path(decoded), windows_path(floor_tree)]
        zstd_args = ["-q", "-d", "-f", windows_path(frame), "-o", windows_path(floor_out)]
        remove = lambda path: (lambda: os.path.exists(path) and os.remove(path))
        variants = [
            ("many cold", "launcher", t.drop_cache, t.launcher, [], None),
            ("many cold", "zstd.exe -d -o", remove(floor_out), self.args.zstd_exe, zstd_args, None),
            ("many cold", "unpack floor", lambda: shutil.rmtree(floor_tree, ignore_errors=True), floor,
             floor_args, self.absorb_after_floor),
            # In this loop too, so that each round has the whole floor.
            ("many cold", "SHELL32 relay", t.complete_cache, relay32, [], None),
            ("many repair", "launcher", lambda: t.damage_cache(damaged), t.launcher, [], None),
        ]
        if t.before:
            variants += [("many cold", "launcher before", t.drop_cache, t.before, [], None),
                         ("many repair", "launcher before", lambda: t.damage_cache(damaged), t.before, [], None)]
        b.run_rounds(variants, self.args.runs, self.args.warmup, "many files, cold and repair: ")
        b.run_rounds(warm_variants(t, relay32), self.args.warm_runs, self.args.warmup, "many files, warm: ")
        t.verify()
        if workload.tree_figures(floor_tree) != (t.files, t.content_bytes):
            raise SystemExit("the floor program did not write the whole tree")

        def wall(scenario, variant):
            return summarise([s[3] for s in b.samples if s[0] == scenario and s[1] == variant])

        cold, decode, unpack = wall("many cold", "launcher"), wall("many cold", "zstd.exe -d -o"), \
            wall("many cold", "unpack floor")
        warm, relay = wall("many warm", "launcher"), wall("many warm", "SHELL32 relay")
        repair = wall("many repair", "launcher")
        cold_relay = wall("many cold", "SHELL32 relay")
        floor_s = decode.median + unpack.median + cold_relay.median
        floor_parts = (("many cold", "zstd.exe -d -o"), ("many cold", "unpack floor"), ("many cold", "SHELL32 relay"))
        per_k = 1000 / t.files
        rows = [
            report.time_row(f"many files: cold vs zstd.exe -d + floor program + SHELL32 relay", cold, floor_s,
                            1.05, f"{t.files} files in {folders} folders; floor = {report.ms(decode.median)} "
                            f"zstd.exe + {report.ms(unpack.median)} floor program + {report.ms(cold_relay.median)} "
                            f"SHELL32 relay starting the child; per 1,000 files: launcher "
                            f"{report.ms(cold.median * per_k)}, floor {report.ms(floor_s * per_k)}, "
                            f"difference {report.ms((cold.median - floor_s) * per_k)}",
                            paired=paired_floor_ratio(b.samples, ("many cold", "launcher"), floor_parts)),
            report.time_row("many files: warm vs SHELL32 relay", warm, relay.median, 1.03,
                            f"per 1,000 files: launcher {report.ms(warm.median * per_k)}, "
                            f"{report.ms((warm.median - relay.median) * per_k)} more than the relay; "
                            f"{self.query_cost(t):.1f} µs per attribute query (the launcher's gap to its relay "
                            f"here minus that of the {len(b.payload.entries)}-file application, per extra file)",
                            paired=paired_ratio(b.samples, ("many warm", "launcher"),
                                                ("many warm", "SHELL32 relay"))),
            report.time_row("many files: repair vs cold", repair, cold.median, 1.10,
                            f"one byte changed in {damaged}; per 1,000 files "
                            f"{report.ms(repair.median * per_k)}",
                            paired=paired_ratio(b.samples, ("many repair", "launcher"),
                                                ("many cold", "launcher"))),
        ]
        if t.before:
            many_relay = ("many warm", "SHELL32 relay")
            b.compare("many files: cold vs zstd.exe -d + floor program + SHELL32 relay", ("many cold", "launcher"),
                      ("many cold", "launcher before"), paired_floor_ratio(b.samples, ("many cold", "launcher"), floor_parts),
                      paired_floor_ratio(b.samples, ("many cold", "launcher before"), floor_parts))
            b.compare("many files: warm vs SHELL32 relay", ("many warm", "launcher"), ("many warm", "launcher before"),
                      paired_ratio(b.samples, ("many warm", "launcher"), many_relay),
                      paired_ratio(b.samples, ("many warm", "launcher before"), many_relay))
            b.compare("many files: repair vs its cold start", ("many repair", "launcher"),
                      ("many repair", "launcher before"),
                      paired_ratio(b.samples, ("many repair", "launcher"), ("many cold", "launcher")),
                      paired_ratio(b.samples, ("many repair", "launcher before"), ("many cold", "launcher before")))
        self.lines += ["", "## Many small files", "",
                       f"{t.files} files, {t.content_bytes:,} bytes: the demo application plus {generated} "
                       f"generated source-like files of 1–64 KB (log-uniform) in {folders} folders up to seven "
                       f"levels deep under node_modules, nested packages included. Payload "
                       f"{t.payload.total_size:,} bytes. The floor program (bench/unpack_floor.cpp) splits "
                       f"zstd.exe's output into the same tree with the least per-file work: the temporary "
                       f"file, one write, the stamp through its handle, the move, directories as needed.", "",
                       "| start | median | per 1,000 files |", "|---|---|---|"]
        for name, st in (("launcher cold", cold), ("zstd.exe -d -o", decode), ("floor program", unpack),
                         ("SHELL32 relay (child start)", relay), ("launcher warm", warm),
                         ("launcher repair", repair)):
            self.lines.append(f"| {name} | {report.ms(st.median)} | {report.ms(st.median * per_k)} |")
        if trace.available():
            self.trace_tree(t, floor, floor_args)
        self.step_sums(t, floor, floor_args)
        return rows

    def step_sums(self, t, floor, floor_args, rounds=5):
        """The cold start's extraction split into its steps, summed over every
        file, beside the floor program's same steps: the timing build's sums
        and the floor's own (both medians over rounds), so that a gap shows in
        the step where it lies."""
        b = self.bench
        runtime = os.path.join(b.build, "windows", "runtime-timing")
        if not os.path.isdir(runtime):
            return
        timing = os.path.join(t.launcher_dir, "launcher-timing.exe")
        b.check([b.packer, "build", "--payload", os.path.join(t.work, "payload.bin"), "--main", "demo.exe",
                 "--out", timing, "--spec", "{PROGRAM_DIR}\\cache", "--runtime", runtime])
        log = os.path.join(t.work, "timing.log")
        env = dict(b.env, ONEFILE_TIMING_LOG=windows_path(log))
        floor_tree = floor_args[2][2:].replace("\\", "/")
        errors = os.path.join(t.work, "floor-spans.txt")
        mine, theirs = [], []
        for _ in range(rounds):
            t.drop_cache()
            if os.path.exists(log):
                os.remove(log)
            os.sync()
            b.quiet.wait()
            b.expect_zero(run_wine(timing, [], env), "timing launcher")
            with open(log) as f:
                fields = f.read().split()
            marks = {fields[i]: int(fields[i + 1]) for i in range(0, len(fields) - 1, 2)}
            marks["span_extraction"] = (marks["cache_checked"] - marks["expanded"]) // 10
            mine.append(marks)
            shutil.rmtree(floor_tree, ignore_errors=True)
            os.sync()
            b.quiet.wait()
            with open(errors, "w") as out:
                b.expect_zero(measure.run_once([measure.WINE, floor, *floor_args], b.env, stderr=out), "floor program")
            with open(errors) as f:
                theirs.append({line.split()[0]: int(line.split()[1]) for line in f if line.startswith("span_")})
            self.absorb_after_floor()
        t.drop_cache()
        steps = (("extraction", "the whole extraction (expansion to cache check)"), ("decode", "the decoder"),
                 ("directories", "the folders"), ("create", "creating the temporary file"),
                 ("write", "writing"), ("stamp", "the stamp"), ("close", "closing"), ("move", "the move"))
        self.lines += ["", f"The cold start's steps, summed over the {t.files} files (timing build, medians of "
                       f"{rounds} starts, ms), beside the floor program's (zstd.exe decodes for it beforehand):", "",
                       "| step | launcher | floor program |", "|---|---|---|"]
        for key, what in steps:
            a = statistics.median(m["span_" + key] for m in mine) / 1000
            floor_values = [x["span_" + key] for x in theirs if "span_" + key in x]
            f = f"{statistics.median(floor_values) / 1000:.1f}" if floor_values else ""
            self.lines.append(f"| {what} | {a:.1f} | {f} |")

    def absorb_after_floor(self):
        """The first Wine start after the floor program takes 1-2 s more,
        whatever it runs and however long after (measured: the demo 2.1-2.2 s
        against 0.2 s, the relay after it as fast as ever); an untimed start
        takes that, so that the next timed one of the round does not."""
        run_wine(os.path.join(self.bench.demo_app, "demo.exe"), [], self.bench.env)

    def query_cost(self, t):
        """What one more file costs a warm start, in µs: the launcher's
        median per-round gap to its relay with this tree, less that with the
        application, over the difference in files."""
        b = self.bench
        many = paired_difference(b.samples, ("many warm", "launcher"), ("many warm", "SHELL32 relay"))
        app = paired_difference(b.samples, ("warm", "launcher"), ("warm", "SHELL32 relay"))
        return (many - app) / (t.files - len(b.payload.entries)) * 1e6

    def trace_tree(self, t, floor, floor_args):
        b = self.bench
        out = os.path.join(t.work, "strace.txt")
        t.drop_cache()
        cold = trace.count_syscalls(t.launcher, [], b.env, out)
        warm = trace.count_syscalls(t.launcher, [], b.env, out)
        shutil.rmtree(floor_args[2][2:].replace("\\", "/"), ignore_errors=True)
        floor_calls = trace.count_syscalls(floor, floor_args, b.env, out)
        empty = os.path.join(t.work, "empty.txt")
        open(empty, "wb").close()
        floor_base = trace.count_syscalls(floor, [windows_path(empty), windows_path(empty),
                                                  windows_path(os.path.join(t.work, "empty-tree"))], b.env, out)
        launcher_rows, launcher_total = trace.per_file(cold, warm, t.files)
        floor_rows, floor_total = trace.per_file(floor_calls, floor_base, t.files)
        floor_map = dict(floor_rows)
        self.lines += ["", f"Unix system calls per file on the cold path (strace -f of one start, every "
                       f"thread and process; the launcher's cold start minus its warm start, the floor "
                       f"program minus a run of it on an empty list), {t.files} files:", "",
                       "| call | launcher | floor program |", "|---|---|---|"]
        for name, value in launcher_rows:
            if abs(value) >= 0.05 or abs(floor_map.get(name, 0)) >= 0.05:
                self.lines.append(f"| {name} | {value:.2f} | {floor_map.get(name, 0):.2f} |")
        self.lines.append(f"| all calls | {launcher_total:.1f} | {floor_total:.1f} |")

    # ---- Many files in one folder -----------------------------------------

    def one_folder(self, sizes):
        b = self.bench
        self.lines += ["", "## Many files in one folder", "",
                       "Files of 1–16 KB all in one folder, cold starts. Wine lists a whole folder for every "
                       "name it does not find there, so each miss costs in proportion to the folder's size. "
                       "\"Folder made by the start\" is the launcher as it is: the cache is missing, the "
                       "start makes its folders, and no file in them is looked for before it is written. "
                       "\"Folder present\" starts with every folder there but no file, so every file is "
                       "first looked for (its CRC read): three misses per file instead of two, as every "
                       "cold start had before the CRC read was skipped in folders the start made.", "",
                       "| files | cache folder | median | per 1,000 files | getdents64 | openat |",
                       "|---|---|---|---|---|---|"]
        for n in sizes:
            t = Packed(b, f"one-folder-{n}", lambda demo, app, n=n: many_files.stage_one_folder(demo, app, n))
            variants = [
                (f"one folder {n}", "folder made by the start", t.drop_cache, t.launcher, [], None),
                (f"one folder {n}", "folder present", t.empty_folders, t.launcher, [], None),
            ]
            b.run_rounds(variants, self.args.one_folder_runs, 0, f"one folder, {n} files: ")
            t.verify()
            for _, variant, prepare, *_ in variants:
                st = summarise([s[3] for s in b.samples if s[0] == f"one folder {n}" and s[1] == variant])
                calls = {}
                if trace.available():
                    prepare()
                    calls = trace.count_syscalls(t.launcher, [], b.env, os.path.join(t.work, "strace.txt"))
                self.lines.append(f"| {t.files} | {variant} | {report.ms(st.median)} | "
                                  f"{report.ms(st.median * 1000 / t.files)} | {calls.get('getdents64', 'n/a')} | "
                                  f"{calls.get('openat', 'n/a')} |")
            shutil.rmtree(t.cache, ignore_errors=True)
