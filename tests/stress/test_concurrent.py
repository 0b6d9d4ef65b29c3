"""Launchers started at the same instant on one target directory, whatever
state it is in (empty, every file of an older version, one file damaged):
one of them unpacks while the others wait for it and then find the tree
complete, every launcher reaches the child and ends with its exit code, and
the tree ends complete, stamped and free of temporary files, so that the
next start unpacks nothing.

The payload is the benchmark application (about 105 MB): its extraction
takes long enough that all the launchers are inside their start at once.
Besides the shipped runtime, the test runtime's seam log
(tests/seams/fault_seam.h) shows what each launcher did: whether it created a
decoder and which files it wrote. ONEFILE_STRESS_ROUNDS=N repeats each row
N times and counts the starts that fail instead of stopping at the first.
The figures go to the test output and to figures.txt in the test's
folder."""
import os
import subprocess
import unittest
import uuid

from stress_support import (CHILD_EXIT, _env, build_launcher, fresh_dir, hashed_tree, launcher_in, local_appdata,
                            packed_payload, parse_demo, run, split_temporaries, stage_workload, windows_path, wipe,
                            work_root, workload, write_file)

STARTS = 8
OLD_NS = 978_307_200 * 1_000_000_000  # 2001: a time no run stamps


class SeamLog:
    """One launcher's calls as the seam logged them."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.calls = [line.rstrip("\n").split("\t") for line in f if not line.startswith("start\t")]

    def written(self):
        """The final paths this launcher wrote a temporary file for."""
        return [c[4][:c[4].rindex(".tmp")] for c in self.calls if c[0] == "CreateFileW" and c[3] == "write"]

    def unpacked(self):
        return any(c[0] == "ZSTD_createDCtx" for c in self.calls)


def snapshot(directory):
    """{relative path: (inode, last-write time in ns)}: a file rewritten or
    stamped again changes one of them."""
    result = {}
    for root, _dirs, names in os.walk(directory):
        for name in names:
            st = os.stat(os.path.join(root, name))
            result[os.path.relpath(os.path.join(root, name), directory)] = (st.st_ino, st.st_mtime_ns)
    return result


class ConcurrentUnpacking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        app = os.path.join(work_root(), "app")
        cls.source = stage_workload(app)
        cls.payload = packed_payload(app, cls.source, "workload")
        cls.figures = []

    @classmethod
    def tearDownClass(cls):
        text = "\n".join(cls.figures) + "\n"
        write_file(os.path.join(work_root(), "figures.txt"), text.encode())
        print("\n" + text)

    def launcher(self, name, logged):
        return launcher_in(fresh_dir(name), self.payload, _env("ONEFILE_SEAM_RUNTIME") if logged else None)

    def assert_reached_child(self, code, stdout, stderr, label):
        self.assertEqual((code, stderr), (CHILD_EXIT, b""), label)
        self.assertTrue(parse_demo(stdout).ended, label)

    def assert_complete(self, exe, cache):
        finals, temporaries = split_temporaries(hashed_tree(cache))
        self.assertEqual(temporaries, {})
        self.assertEqual(finals, self.source)
        # Every file carries its stamp, which only the packer's check shows.
        verify = subprocess.run([_env("ONEFILE_PACKER"), "verify", exe, cache], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(verify.returncode, 0, verify.stdout.decode(errors="replace")[-2000:])

    def assert_next_start_unpacks_nothing(self, exe, cache, logs=None):
        before = snapshot(cache)
        env = {"ONEFILE_SEAM_LOG": windows_path(os.path.join(logs, "next"))} if logs else None
        result = run(exe, ["--exit", str(CHILD_EXIT)], env=env)
        self.assert_reached_child(result.code, result.stdout, result.stderr, "the start after")
        self.assertEqual(snapshot(cache), before)
        if logs:
            self.assertEqual(SeamLog(os.path.join(logs, "next")).calls, [], "the start after touched a file")

    def fan_out(self, exe, name, starts, logs=None, check=True):
        """Launchers started by stress_fanout, one for each of starts (its
        options for the copy: "--at", "0" or "--when", FILE); each must reach
        the child. @return the fan-out's report of each: dicts of str."""
        outputs = fresh_dir(name + "-outputs")
        options = ["--out-dir", windows_path(outputs)] + [o for start in starts for o in start]
        if logs:
            options += ["--indexed-env", "ONEFILE_SEAM_LOG=" + windows_path(logs) + "\\"]
        fanout = run(_env("ONEFILE_STRESS_FANOUT"), options + ["--", windows_path(exe), "--exit", str(CHILD_EXIT)],
                     timeout=300)
        self.assertEqual((fanout.code, fanout.stderr), (0, b""), fanout)
        reports = [dict(f.split("=") for f in line.split()[1:]) for line in fanout.lines()]
        self.assertEqual(len(reports), len(starts))
        for i, report in enumerate(reports if check else []):
            with open(os.path.join(outputs, f"{i}.out"), "rb") as out, \
                    open(os.path.join(outputs, f"{i}.err"), "rb") as err:
                self.assert_reached_child(int(report["exit"]), out.read(), err.read(), f"start {i}")
        return reports

    def prepare(self, cache, state):
        """Leaves cache in one of the states a start can find it in, after a
        first start has filled it: "empty" (no folder at all), "older
        content" (every file overwritten in place with other bytes of the
        same size and an old time, as an older version or a half-done update
        leaves it) or "largest damaged" (one byte of the largest file)."""
        if state == "empty":
            wipe(cache)
            return
        largest = max(self.source, key=lambda n: os.path.getsize(os.path.join(cache, *n.split("/"))))
        for name in self.source if state == "older content" else [largest]:
            path = os.path.join(cache, *name.split("/"))
            with open(path, "r+b") as f:  # in place: the same file, not a new one
                data = bytearray(f.read())
                for i in range(0, len(data), 4096 if state == "older content" else len(data)):
                    data[i] ^= 0x5A
                f.seek(0)
                f.write(data)
            os.utime(path, ns=(OLD_NS, OLD_NS))

    def test_launchers_at_once_over_each_state_of_the_tree(self):
        """Every launcher started at the same instant ends with the child's
        exit code whatever the tree holds, the tree ends complete and
        stamped with no temporary file, and only one launcher decodes: the
        others wait for it and then find the tree complete."""
        rounds = int(os.environ.get("ONEFILE_STRESS_ROUNDS", "1"))
        for state in ("older content", "largest damaged", "empty"):
            for starts in (2, 8):
                with self.subTest(state=state, starts=starts):
                    name = f"{state.replace(' ', '-')}-{starts}"
                    exe, cache = self.launcher(name, logged=True)
                    self.assert_reached_child(*self.start_once(exe), "the start that fills the cache")
                    failed = 0
                    for r in range(rounds):
                        self.prepare(cache, state)
                        logs = fresh_dir(f"{name}-logs")
                        reports = self.fan_out(exe, name, [("--at", "0")] * starts, logs, check=rounds == 1)
                        failed += sum(1 for rep in reports if int(rep["exit"]) != CHILD_EXIT)
                    if rounds > 1:
                        self.figures.append(f"{state}, {starts} at once: {failed} of {rounds * starts} starts "
                                            f"did not end with the child's exit code")
                        self.assertEqual(failed, 0)
                    self.assert_complete(exe, cache)
                    launchers = [SeamLog(os.path.join(logs, str(i))) for i in range(starts)]
                    unpacking = sum(1 for log in launchers if log.unpacked())
                    written = sum(len(log.written()) for log in launchers)
                    last_ms = max(int(rep["ended_us"]) for rep in reports) / 1000
                    self.figures.append(f"{state}, {starts} at once: all exit {CHILD_EXIT}, tree complete, the "
                                        f"last ended after {last_ms:.0f} ms; {unpacking} ran the extraction, "
                                        f"{written} files written")
                    self.assertEqual(unpacking, 1)
                    self.assert_next_start_unpacks_nothing(exe, cache, logs)

    def start_once(self, exe):
        result = run(exe, ["--exit", str(CHILD_EXIT)])
        return result.code, result.stdout, result.stderr

    def test_shipped_launchers_at_once_on_an_empty_cache(self):
        exe, cache = self.launcher("at-once", logged=False)
        reports = self.fan_out(exe, "at-once", [("--at", "0")] * STARTS)
        self.assert_complete(exe, cache)
        self.assert_next_start_unpacks_nothing(exe, cache)
        last_ms = max(int(r["ended_us"]) for r in reports) / 1000
        self.figures.append(f"{STARTS} at once (shipped): all exit {CHILD_EXIT}, tree complete, the last ended "
                            f"after {last_ms:.0f} ms")

    def test_spellings_of_one_folder_take_one_lock(self):
        """Launchers whose specs spell one target directory differently
        (letter case, beyond ASCII too; "/" for "\\"; trailing backslashes;
        another drive that reaches the same folder) wait for one another:
        one decodes, the others find the tree complete."""
        name = "spellings-" + uuid.uuid4().hex[:8]
        self.addCleanup(wipe, os.path.join(local_appdata(), name))
        cache = os.path.join(local_appdata(), name, "Ünï")
        specs = [
            "{CACHE_DIR}\\" + name + "\\Ünï",
            "{CACHE_DIR}\\" + name.upper() + "\\üNÏ",
            "{CACHE_DIR}/" + name + "/Ünï",
            "{CACHE_DIR}\\" + name + "\\Ünï\\",
            "{CACHE_DIR}\\" + name + "\\Ünï\\\\",
            windows_path(cache),  # drive Z: rather than C:
        ]
        folder = fresh_dir("spellings")
        launchers = [build_launcher(os.path.join(folder, f"l{i}.exe"), payload=self.payload, spec=spec,
                                    runtime=_env("ONEFILE_SEAM_RUNTIME"), extra=["--subsystem", "windows"])
                     for i, spec in enumerate(specs)]
        logs = fresh_dir("spellings-logs")
        self.fan_out(launchers[0], "spellings", [("--at", "0", "--as", windows_path(exe)) for exe in launchers], logs)
        # The folders are spelled as the launcher that made them spelled
        # them (Wine keeps the case it was given), and any of them may win.
        made = [n for n in os.listdir(local_appdata()) if n.lower() == name.lower()]
        self.assertEqual(len(made), 1, made)
        self.addCleanup(wipe, os.path.join(local_appdata(), made[0]))
        inner = os.listdir(os.path.join(local_appdata(), made[0]))
        self.assertEqual(len(inner), 1, inner)
        cache = os.path.join(local_appdata(), made[0], inner[0])
        self.assert_complete(launchers[0], cache)
        unpacking = [specs[i] for i in range(len(specs)) if SeamLog(os.path.join(logs, str(i))).unpacked()]
        self.figures.append(f"{len(specs)} spellings of one folder at once: {len(unpacking)} ran the extraction")
        self.assertEqual(len(unpacking), 1, unpacking)

    def test_second_start_finds_the_cache_half_done(self):
        # Entries are unpacked in index order, and a final path only ever
        # holds a whole file: once the middle entry's file is there, the
        # first half is done. The second start waits for the first instead
        # of unpacking beside it, then finds the tree complete.
        names = [e.name.replace("\\", "/") for e in workload.read_payload(self.payload).entries]
        middle = len(names) // 2
        exe, cache = self.launcher("half-done", logged=True)
        logs = fresh_dir("half-done-logs")
        reports = self.fan_out(exe, "half-done", [("--at", "0"), ("--when", windows_path(
            os.path.join(cache, *names[middle].split("/"))))], logs)
        self.assertEqual(reports[1].get("when"), "met", reports)
        self.assert_complete(exe, cache)
        first, second = SeamLog(os.path.join(logs, "0")), SeamLog(os.path.join(logs, "1"))
        self.assertEqual(len(first.written()), len(names))
        self.assertFalse(second.unpacked())
        self.assertEqual(second.calls, [])
        self.figures.append(
            f"second start when {middle + 1} of {len(names)} files were in place ({reports[1]['started_us']} us "
            f"after the first; first ended at {reports[0]['ended_us']} us, second at {reports[1]['ended_us']} "
            f"us): it wrote nothing and created no decoder; the first start wrote {len(first.written())}")
        self.assert_next_start_unpacks_nothing(exe, cache, logs)

    def test_per_run_starts_within_one_clock_tick_get_folders_of_their_own(self):
        # A spec whose only per-run value is the time: on Windows, starts
        # within one step of the clock (up to 15.6 ms) read the same time.
        # Sharing the folder, the first to end removed it under the others'
        # children. The seam gives every start the same first reading.
        folder = fresh_dir("one-tick")
        exe = build_launcher(os.path.join(folder, "launcher.exe"), spec="{PROGRAM_DIR}\\v\\{TIME}",
                             runtime=_env("ONEFILE_SEAM_RUNTIME"))
        outputs = fresh_dir("one-tick-outputs")
        tick = "134000000000000000"
        options = ["--out-dir", windows_path(outputs)] + ["--at", "0"] * 4
        fanout = run(_env("ONEFILE_STRESS_FANOUT"),
                     options + ["--", windows_path(exe), "--sleep", "1500", "--exit", str(CHILD_EXIT)],
                     env={"ONEFILE_CLOCK_START": tick}, timeout=300)
        self.assertEqual((fanout.code, fanout.stderr), (0, b""), fanout)
        folders = []
        for i, line in enumerate(fanout.lines()):
            report = dict(f.split("=") for f in line.split()[1:])
            with open(os.path.join(outputs, f"{i}.out"), "rb") as out, \
                    open(os.path.join(outputs, f"{i}.err"), "rb") as err:
                stdout, stderr = out.read(), err.read()
            self.assert_reached_child(int(report["exit"]), stdout, stderr, f"start {i}")
            child = parse_demo(stdout)
            start = child.env["TOLVEN_ONEFILE_START"]
            self.assertEqual(child.exe, windows_path(os.path.join(folder, "v", start, "demo.exe")), f"start {i}")
            folders.append(start)
        self.assertEqual(len(folders), 4)
        self.assertEqual(len(set(folders)), 4, folders)
        self.assertIn(tick, folders)
        # Each start removed its own folder; "v" stays when the start that
        # made it was not the last to end, as for any per-run spec.
        self.assertEqual(os.listdir(os.path.join(folder, "v")) if os.path.isdir(os.path.join(folder, "v")) else [],
                         [])

if __name__ == "__main__":
    unittest.main()
