"""The unpacked tree across starts: a cold start, a start on a complete
cache, a start after damage, and what stands in the way at a final path.

The main launcher packs the demo application with `packer payload` and is
linked with the seam runtime, whose call log (ONEFILE_SEAM_LOG) shows every
file the extraction opens, writes, moves and stamps, and every decoder it
creates."""
import concurrent.futures
import os
import shutil
import unittest

from unpack_support import (WINDOW, _env, build_launcher, demo_app, fresh_dir, has_stamp, index_crc,
                            make_packed_payload, make_payload, open_for_writing_failed, blocked_by, parse_demo, parse_index,
                            pseudo_random, run, set_stamp_in_the_past, snapshot, stamped_today, tree, windows_path,
                            write_file, zstd_frame)


def seam_calls(log):
    """The seam log of one start as [function, outcome, detail...] rows,
    without the line that every start of a seam build writes first."""
    with open(log, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    assert rows and rows[0][0] == "start", "the launcher was not built with the seam runtime"
    return [[fields[0]] + fields[2:] for fields in rows[1:]]


def calls_of(calls, function):
    return [c[1:] for c in calls if c[0] == function]


def opened_for_writing(calls):
    return [c[2] for c in calls_of(calls, "CreateFileW") if c[1] == "write"]


def here(target, name):
    return os.path.join(target, *name.replace("\\", "/").split("/"))


class DemoCache(unittest.TestCase):
    """The demo application through a cold start, a warm start and a repair."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_dir("demo")
        payload = os.path.join(cls.folder, "payload")
        cls.index = parse_index(make_packed_payload(demo_app(), "demo.exe", payload))
        cls.exe = build_launcher(os.path.join(cls.folder, "launcher.exe"), payload=payload,
                                 spec="{PROGRAM_DIR}\\cache", runtime=_env("ONEFILE_SEAM_RUNTIME"))
        cls.target = os.path.join(cls.folder, "cache")
        cls.source = tree(demo_app())
        cls.runs = 0

    def start(self):
        """Runs the launcher with its call log; returns (result, calls)."""
        DemoCache.runs += 1
        log = os.path.join(self.folder, f"seam-{self.runs}.log")
        result = run(self.exe, ["--exit", "7"], env={"ONEFILE_SEAM_LOG": windows_path(log)})
        self.assertEqual((result.code, result.stderr), (7, b""), result.stdout)
        self.assertEqual(parse_demo(result.stdout).exe, windows_path(here(self.target, "demo.exe")))
        return result, seam_calls(log)

    def assert_complete(self):
        self.assertEqual(tree(self.target), self.source)
        for entry in self.index:
            self.assertTrue(has_stamp(here(self.target, entry["name"]), entry["crc"]), entry["name"])

    def test_cold_warm_and_repair(self):
        # Cold: every file through "<final>.tmp<pid>" in writes of at most
        # one decoder window, moved into place, stamped; one decoder.
        result, calls = self.start()
        self.assert_complete()
        self.assertEqual(len(calls_of(calls, "ZSTD_createDCtx")), 1)
        suffix = ".tmp" + str(result.pid)
        temporaries = [windows_path(here(self.target, e["name"])) + suffix for e in self.index]
        self.assertEqual(opened_for_writing(calls), temporaries)
        self.assertEqual([c[1:] for c in calls_of(calls, "SetFileInformationByHandle")],
                         [[t, t[:-len(suffix)]] for t in temporaries])
        writes = calls_of(calls, "WriteFile")
        self.assertLessEqual(max(int(c[1]) for c in writes), WINDOW)
        for entry, temporary in zip(self.index, temporaries):
            self.assertEqual(sum(int(c[1]) for c in writes if c[2] == temporary), entry["size"], entry["name"])

        # Warm: the attribute checks alone pass; the extraction never runs.
        before = snapshot(self.target)
        _, calls = self.start()
        self.assertEqual(calls, [])
        self.assertEqual(snapshot(self.target), before)

        # Either half of the attribute check alone starts the extraction: a
        # time that lost its sub-second part (the file is kept and stamped
        # again) and a file cut short with its stamp kept (it is rewritten).
        for name, cut, rewritten in (("data/readme.txt", False, []), ("data/Grüße.txt", True, ["data/Grüße.txt"])):
            with self.subTest(name):
                path = here(self.target, name)
                times = os.stat(path).st_mtime_ns
                if cut:
                    os.truncate(path, len(self.source[name]) - 1)
                else:
                    times = times // 10**9 * 10**9
                os.utime(path, ns=(times, times))
                result, calls = self.start()
                self.assertEqual(len(calls_of(calls, "ZSTD_createDCtx")), 1)
                self.assertEqual(opened_for_writing(calls),
                                 [windows_path(here(self.target, n)) + ".tmp" + str(result.pid) for n in rewritten])
                self.assertEqual(len(calls_of(calls, "SetFileTime")), len(self.index))
                self.assert_complete()

        # Damage: one file changed in place with its size and stamp kept, one
        # missing, one with the right content whose time lost its sub-second
        # part. Every other stamp is moved into the past to see it renewed.
        for entry in self.index:
            set_stamp_in_the_past(here(self.target, entry["name"]), entry["crc"])
        damaged, missing, unstamped = "data/images/logo.bin", "data/notes/words.txt", "data/readme.txt"
        path = here(self.target, damaged)
        times = os.stat(path).st_mtime_ns
        content = bytearray(self.source[damaged])
        content[1000] ^= 0xFF
        write_file(path, bytes(content))
        os.utime(path, ns=(times, times))
        os.remove(here(self.target, missing))
        whole_second = os.stat(here(self.target, unstamped)).st_mtime_ns // 10**9 * 10**9
        os.utime(here(self.target, unstamped), ns=(whole_second, whole_second))
        before = snapshot(self.target)

        result, calls = self.start()
        self.assert_complete()
        after = snapshot(self.target)
        rewritten = {damaged, missing}
        for name in self.source:
            if name in rewritten:
                self.assertNotEqual(after[name][0], before.get(name, (None,))[0], name)
            else:
                self.assertEqual(after[name][0], before[name][0], f"{name} was rewritten")
            self.assertTrue(stamped_today(here(self.target, name)), f"{name} was not stamped again")
        self.assertEqual(sorted(opened_for_writing(calls)),
                         sorted(windows_path(here(self.target, n)) + ".tmp" + str(result.pid) for n in rewritten))
        self.assertEqual(len(calls_of(calls, "SetFileTime")), len(self.index))

        # And the repaired cache is complete again.
        _, calls = self.start()
        self.assertEqual(calls, [])


class Obstacles(unittest.TestCase):
    """Something other than a plain file at a final path. One launcher,
    copied under a name per case: its target directory is its own path
    without ".exe"."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_dir("obstacles")
        payload = os.path.join(cls.folder, "payload")
        cls.index = parse_index(make_packed_payload(demo_app(), "demo.exe", payload))
        cls.exe = build_launcher(os.path.join(cls.folder, "launcher.exe"), payload=payload, spec="{PROGRAM_BASE}")
        cls.source = tree(demo_app())

    def launcher(self, case):
        exe = os.path.join(self.folder, case + ".exe")
        shutil.copyfile(self.exe, exe)
        return exe, os.path.join(self.folder, case)

    def assert_in_place_before(self, target, name):
        """Every entry before name is in place and stamped."""
        for entry in self.index[:[e["name"] for e in self.index].index(name)]:
            path = here(target, entry["name"])
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.source[entry["name"]])
            self.assertTrue(has_stamp(path, entry["crc"]), entry["name"])

    def test_directory_or_directory_link_at_a_file_path(self):
        # In place of the empty file, with the time of a right stamp: only the
        # attribute bits tell the cache validation that it is no file. Wine
        # shows a link to a directory as a directory and reparse point (a
        # link to a file it shows as that file). Neither can be replaced, so
        # the extraction names the final path as not writable.
        empty = "data/empty.dat"
        crc = next(e["crc"] for e in self.index if e["name"] == empty)
        for case in ("directory", "directory-link"):
            with self.subTest(case):
                exe, target = self.launcher(case)
                self.assertEqual(run(exe).code, 0)
                final = here(target, empty)
                os.remove(final)
                if case == "directory":
                    os.mkdir(final)
                else:
                    os.mkdir(os.path.join(target, "elsewhere"))
                    os.symlink(os.path.join("..", "elsewhere"), final)
                stamp = (os.stat(final).st_mtime_ns // 10**9 * 10**7 + crc % 10**7) * 100
                os.utime(final, ns=(stamp, stamp))
                result = run(exe)
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (2, b"", open_for_writing_failed(windows_path(final))))
                self.assertTrue(os.path.isdir(final))
                self.assert_in_place_before(target, empty)
                self.assertEqual([n for n in tree(target) if ".tmp" in n], [])

    def test_file_where_a_folder_should_be(self):
        # The folder cannot be made, so the temporary file cannot be created:
        # the message names what is in the way, the path to act on.
        cases = [
            # (case, the file in the way, relative to the target directory,
            # the entry that cannot be written)
            ("file-for-folder", "data/notes", "data/notes/words.txt"),
            ("target-is-a-file", "", "demo.exe"),
        ]
        for case, obstacle, blocked in cases:
            with self.subTest(case):
                exe, target = self.launcher(case)
                in_the_way = target if not obstacle else os.path.join(target, *obstacle.split("/"))
                if not obstacle:
                    shutil.rmtree(target, ignore_errors=True)
                write_file(in_the_way, b"in the way")
                result = run(exe)
                temporary = windows_path(here(target, blocked)) + ".tmp%d" % result.pid
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (2, b"", open_for_writing_failed(temporary, blocked_by(windows_path(in_the_way)))))
                with open(in_the_way, "rb") as f:
                    self.assertEqual(f.read(), b"in the way")
                if obstacle:
                    self.assert_in_place_before(target, blocked)

    def test_file_links_are_replaced_not_written_through(self):
        # Wine shows a link to a file as the plain file it points to; the
        # extraction replaces the link itself and leaves its target alone.
        exe, target = self.launcher("file-links")
        outside = write_file(os.path.join(self.folder, "outside.txt"), b"not the demo's readme")
        readme, greeting = here(target, "data/readme.txt"), here(target, "data/Grüße.txt")
        os.makedirs(os.path.dirname(readme))
        os.symlink(outside, readme)
        os.symlink(os.path.join(self.folder, "nowhere"), greeting)
        result = run(exe, ["--exit", "5"])
        self.assertEqual(result.code, 5, result.stdout + result.stderr)
        self.assertFalse(os.path.islink(readme) or os.path.islink(greeting))
        self.assertEqual(tree(target), self.source)
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not the demo's readme")


class EntryEdges(unittest.TestCase):
    """Entries of size 0, entries with crc32 0, and the end of the stream."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(demo_app(), "demo.exe"), "rb") as f:
            main = {"name": "app.exe", "content": f.read()}
        # An empty file has a CRC-32 of 0; stored as such it is rewritten at
        # every start, stored as 1 (what the packer writes) it is kept.
        cls.edges = [main,
                     {"name": "empty-zero.dat", "content": b"", "crc": 0},
                     {"name": "empty-one.dat", "content": b""},
                     {"name": "no-crc.bin", "content": pseudo_random(5000, 3), "crc": 0},
                     {"name": "last.txt", "content": b"after the empty ones\r\n"}]
        rest = WINDOW - len(main["content"]) % WINDOW
        cls.exact = [main, {"name": "pad.bin", "content": pseudo_random(rest + WINDOW, 4)}]
        cls.folder = fresh_dir("edges")
        builds = {
            # Decompressed bytes past the last entry are never asked for.
            "edges": make_payload(cls.edges, frame=zstd_frame(
                b"".join(e["content"] for e in cls.edges) + b"bytes that no entry claims")),
            # The stream ends exactly where a decoder window ends.
            "exact": make_payload(cls.exact),
        }

        def build(name):
            payload = write_file(os.path.join(cls.folder, name + ".payload"), builds[name])
            return build_launcher(os.path.join(cls.folder, name + ".exe"), payload=payload,
                                  spec="{PROGRAM_BASE}", runtime=_env("ONEFILE_SEAM_RUNTIME"))

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            cls.launchers = dict(zip(builds, pool.map(build, builds)))

    def run_logged(self, name, log):
        log = os.path.join(self.folder, log)
        result = run(self.launchers[name], ["--exit", "9"], env={"ONEFILE_SEAM_LOG": windows_path(log)})
        self.assertEqual((result.code, result.stderr), (9, b""), result.stdout)
        return result, seam_calls(log)

    def assert_unpacked(self, target, entries):
        self.assertEqual(tree(target), {e["name"]: e["content"] for e in entries})
        for e in entries:
            self.assertTrue(has_stamp(os.path.join(target, e["name"]), index_crc(e)), e["name"])

    def test_size_zero_and_crc_zero_entries(self):
        target = os.path.join(self.folder, "edges")
        result, calls = self.run_logged("edges", "edges-1.log")
        self.assert_unpacked(target, self.edges)
        # An empty file goes through its temporary file and the move like any
        # other, with no write at all.
        empty_temporary = windows_path(os.path.join(target, "empty-zero.dat")) + ".tmp" + str(result.pid)
        self.assertIn(empty_temporary, opened_for_writing(calls))
        self.assertNotIn(empty_temporary, [c[2] for c in calls_of(calls, "WriteFile")])

        # crc32 0 fails the cache validation at every start: those entries
        # are written again, the others kept and stamped again.
        for e in self.edges:
            set_stamp_in_the_past(os.path.join(target, e["name"]), index_crc(e))
        before = snapshot(target)
        _, calls = self.run_logged("edges", "edges-2.log")
        self.assert_unpacked(target, self.edges)
        after = snapshot(target)
        self.assertEqual(sorted(n for n in after if after[n][0] != before[n][0]), ["empty-zero.dat", "no-crc.bin"])
        self.assertTrue(all(stamped_today(os.path.join(target, n)) for n in after))

    def test_stream_ending_at_a_window_boundary(self):
        self.assertEqual(sum(len(e["content"]) for e in self.exact) % WINDOW, 0)
        result, calls = self.run_logged("exact", "exact.log")
        self.assert_unpacked(os.path.join(self.folder, "exact"), self.exact)
        # Files are written straight from the decoder's window, one write per
        # piece of a window that an entry's bytes fill, never copied into
        # smaller pieces first.
        main = len(self.exact[0]["content"])
        suffix = ".tmp" + str(result.pid)
        writes = [(c[2][c[2].rindex("\\") + 1:-len(suffix)], int(c[1])) for c in calls_of(calls, "WriteFile")]
        self.assertEqual(writes, [("app.exe", main), ("pad.bin", WINDOW - main), ("pad.bin", WINDOW)])


if __name__ == "__main__":
    unittest.main()
