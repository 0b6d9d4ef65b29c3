"""Launchers unpacking into one target directory at the same time do not
disturb each other: each writes temporary files of its own, a move that is
refused because another launcher's file is in use is accepted when the file
in place is right, every launcher reaches the child, and the tree ends
complete, stamped and free of temporary files, so that the next start
unpacks nothing.

The payload is the benchmark application (about 105 MB): its extraction
takes long enough that all the launchers are inside it at once. Besides the
shipped runtime, the test runtime's seam log (payload/fault_seam.h) shows
what each launcher did: which files it wrote and which of its moves were
refused. The figures go to the test output and to figures.txt in the
test's folder."""
import os
import subprocess
import unittest

from stress_support import (CHILD_EXIT, _env, fresh_dir, hashed_tree, launcher_in, packed_payload, parse_demo, run,
                            split_temporaries, stage_workload, windows_path, work_root, workload, write_file)

STARTS = 8


class SeamLog:
    """One launcher's calls as the seam logged them."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.calls = [line.rstrip("\n").split("\t") for line in f if not line.startswith("start\t")]

    def written(self):
        """The final paths this launcher wrote a temporary file for."""
        return [c[4][:c[4].rindex(".tmp")] for c in self.calls if c[0] == "CreateFileW" and c[3] == "write"]

    def refused_moves(self):
        return [c for c in self.calls if c[0] == "MoveFileExW" and c[2] != "ok"]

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

    def fan_out(self, exe, name, starts, logs=None):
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
        for i, report in enumerate(reports):
            with open(os.path.join(outputs, f"{i}.out"), "rb") as out, \
                    open(os.path.join(outputs, f"{i}.err"), "rb") as err:
                self.assert_reached_child(int(report["exit"]), out.read(), err.read(), f"start {i}")
        return reports

    def races(self, logs):
        """What the logged launchers of one round did. @return (files that
        more than one launcher wrote, figures)."""
        launchers = [SeamLog(os.path.join(logs, str(i))) for i in range(STARTS)]
        writers = {}
        for log in launchers:
            for path in log.written():
                writers[path] = writers.get(path, 0) + 1
        # Two launchers write the same file only when both found it missing
        # before either had moved it into place.
        shared = sum(1 for n in writers.values() if n > 1)
        refused = sum(len(log.refused_moves()) for log in launchers)
        unpacking = sum(1 for log in launchers if log.unpacked())
        return shared, (f"{unpacking} ran the extraction, "
                        f"{sum(writers.values())} temporary files written for {len(self.source)} entries, "
                        f"{shared} files written by more than one launcher, {refused} moves refused and the "
                        f"file in place accepted")

    def at_once(self, name, logged):
        """One round of STARTS launchers at once on an empty cache.
        @return (files raced for, or None when not logged; figures)."""
        exe, cache = self.launcher(name, logged)
        logs = fresh_dir(name + "-logs") if logged else None
        reports = self.fan_out(exe, name, [("--at", "0")] * STARTS, logs)
        self.assert_complete(exe, cache)
        last_ms = max(int(r["ended_us"]) for r in reports) / 1000
        shared, figure = self.races(logs) if logged else (None, "")
        self.assert_next_start_unpacks_nothing(exe, cache, logs)
        return shared, (f"{STARTS} at once ({'logged' if logged else 'shipped'}): all exit {CHILD_EXIT}, tree "
                        f"complete, the last ended after {last_ms:.0f} ms" + (figure and "; " + figure))

    def test_eight_starts_at_once_on_an_empty_cache(self):
        with self.subTest("shipped runtime"):
            self.figures.append(self.at_once("at-once", logged=False)[1])
        with self.subTest("test runtime, logged"):
            # On a busy machine one launcher may stay ahead for the whole
            # run, the others only checking what it wrote; the round is then
            # repeated, a few times at most, until they race for a file.
            for attempt in range(5):
                shared, figure = self.at_once(f"at-once-logged-{attempt}", logged=True)
                self.figures.append(figure)
                if shared:
                    break
            self.assertGreater(shared, 0, "the launchers never raced for a file")

    def test_second_start_finds_the_cache_half_done(self):
        # Entries are unpacked in index order, and a final path only ever
        # holds a whole file: once the middle entry's file is there, the
        # first half is done.
        names = [e.name.replace("\\", "/") for e in workload.read_payload(self.payload).entries]
        middle = len(names) // 2
        # On a busy machine the first start may finish before the second
        # looks at the cache; the round is then repeated, a few times at most.
        for attempt in range(4):
            exe, cache = self.launcher(f"half-done-{attempt}", logged=True)
            logs = fresh_dir(f"half-done-{attempt}-logs")
            reports = self.fan_out(exe, f"half-done-{attempt}", [("--at", "0"), ("--when", windows_path(
                os.path.join(cache, *names[middle].split("/"))))], logs)
            self.assertEqual(reports[1].get("when"), "met", reports)
            self.assert_complete(exe, cache)
            first, second = SeamLog(os.path.join(logs, "0")), SeamLog(os.path.join(logs, "1"))
            if second.unpacked():
                break
        self.assertTrue(second.unpacked(), "the second start found the cache complete in every round")
        written = {w[len(windows_path(cache)) + 1:].replace("\\", "/") for w in second.written()}
        # What the first start had finished was checked and kept, not written again.
        self.assertEqual(written & set(names[:middle + 1]), set())
        self.figures.append(
            f"second start when {middle + 1} of {len(names)} files were in place ({reports[1]['started_us']} us "
            f"after the first; first ended at {reports[0]['ended_us']} us, second at {reports[1]['ended_us']} "
            f"us): it wrote {len(written)}, {len(second.refused_moves())} of its moves refused and the file in "
            f"place accepted; the first start wrote {len(first.written())}")
        self.assert_next_start_unpacks_nothing(exe, cache, logs)


if __name__ == "__main__":
    unittest.main()
