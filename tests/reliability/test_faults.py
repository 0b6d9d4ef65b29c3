"""The extraction's failures that the machine will not produce on its own,
driven through the fault seam of the test runtime (tests/seams/fault_seam.h):
a launcher linked against runtime-seams fails the n-th call of a file
function when ONEFILE_FAULT asks, and logs every call to ONEFILE_SEAM_LOG.

Every case checks the exact line, its stream and the 32-bit exit code, that
files completed before the failure stay in place and stamped, and that the
final path of the failing entry keeps what it held.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (build_launcher, demo_app, fresh_dir, make_payload, parse_demo,  # noqa: E402
                          run, stamp_of, windows_path, write_file)

STAMP_MODULUS = 10_000_000
ACCESS_DENIED, NOT_ENOUGH_MEMORY, NOT_SUPPORTED, DISK_FULL, INVALID_NAME = 5, 8, 50, 112, 123
CHILD_EXIT = 7
STALE = b"left by an earlier version\r\n"

with open(os.path.join(demo_app(), "demo.exe"), "rb") as _f:
    DEMO = _f.read()

# Index order is call order; demo.exe is the child.
ENTRIES = [
    {"name": "demo.exe", "content": DEMO},
    {"name": "data\\one.txt", "content": b"first data file\r\n" * 40},
    {"name": "data\\two.txt", "content": b"second data file\r\n" * 30},
]
FILES = {e["name"].replace("\\", "/"): e["content"] for e in ENTRIES}
CRCS = {e["name"].replace("\\", "/"): zlib.crc32(e["content"]) for e in ENTRIES}

# A last entry that takes several writes.
BIG_ENTRIES = ENTRIES[:2] + [{"name": "z.bin", "content": random.Random(29).randbytes(300_000)}]

# An entry named as a temporary file of the next one would be: the packer
# refuses such a payload, a hand-made one (or --unchecked) still has it.
SWEEP_ENTRY = "data/ONE.TXT.tmp4000000000"
SWEEP_ENTRIES = ENTRIES[:1] + [{"name": SWEEP_ENTRY.replace("/", "\\"), "content": b"an entry of its own\r\n"}] + \
    ENTRIES[1:]
SWEEP_FILES = {e["name"].replace("\\", "/"): e["content"] for e in SWEEP_ENTRIES}

# A whole second in 2001: a time no run of the tests stamps.
OLD_NS = 978_307_200 * 1_000_000_000
# A refused move is tried this many times before it counts.
MOVE_ATTEMPTS = 6
# A written file is moved into place through its own handle.
MOVE = "SetFileInformationByHandle"


def refuse_moves(first, count=MOVE_ATTEMPTS):
    """Faults refusing count moves in a row from the first-th on."""
    return ",".join(f"{MOVE}:{n}:{ACCESS_DENIED}" for n in range(first, first + count))


def write_calls(k, entries=ENTRIES):
    """The WriteFile ordinals of entry k's writes when every entry is written:
    each entry is written straight from the decoder's window of 131,072
    bytes, one write per window its bytes lie in."""
    window, at, writes = 131072, 0, 0
    for e in entries[:k + 1]:
        size = len(e["content"])
        count = (at + size - 1) // window - at // window + 1 if size else 0
        first = writes + 1
        writes += count
        at += size
    return list(range(first, first + count))


def first_write_call(k):
    """The WriteFile ordinal of entry k's first write on an empty cache."""
    return write_calls(k)[0]


def stamped(path, crc):
    return stamp_of(path) % STAMP_MODULUS == crc % STAMP_MODULUS


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporary_files(cache):
    found = []
    for root, _dirs, names in os.walk(cache):
        found += [os.path.join(root, n) for n in names if re.search(r"\.tmp\d+$", n)]
    return found


class SeamLog:
    """The seam's lines of one start: (function, ordinal, outcome, details)."""

    def __init__(self, path):
        self.pid = None
        self.calls = []
        if not os.path.exists(path):
            return
        for line in read(path).decode("utf-8").splitlines():
            fields = line.split("\t")
            if fields[0] == "start":
                self.pid = int(fields[1])
            else:
                self.calls.append((fields[0], int(fields[1]), fields[2], fields[3:]))

    def of(self, function):
        return [c for c in self.calls if c[0] == function]

    def faults(self):
        return [c for c in self.calls if c[2].startswith("fault")]

    def written(self):
        """The final paths (as the launcher spelled them) that got a temporary file."""
        return [c[3][1][:c[3][1].rindex(".tmp")] for c in self.of("CreateFileW") if c[3][0] == "write"]


class Start:
    """A seam launcher copied into a folder of its own: its cache is
    <folder>\\cache, shared with no other test."""

    def __init__(self, name, exe):
        self.folder = fresh_dir(name)
        self.exe = shutil.copy(exe, self.folder)
        self.cache = os.path.join(self.folder, "cache")
        self.runs = 0

    def path(self, name):
        return os.path.join(self.cache, *name.split("/"))

    def put(self, name, content, old_time=True):
        path = write_file(self.path(name), content)
        if old_time:
            os.utime(path, ns=(OLD_NS, OLD_NS))
        return path

    def launch(self, faults=None, process_id=None):
        """process_id: the id the extraction's temporary names carry."""
        self.runs += 1
        log = os.path.join(self.folder, f"seam-{self.runs}.log")
        env = {"ONEFILE_SEAM_LOG": windows_path(log), "ONEFILE_FAULT": faults,
               "ONEFILE_PROCESS_ID": None if process_id is None else str(process_id)}
        result = run(self.exe, ["--exit", str(CHILD_EXIT)], env=env)
        return result, SeamLog(log)


class FaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = fresh_dir("launchers")
        runtime = os.environ["ONEFILE_SEAM_RUNTIME"]

        def launcher(name, entries, extra=()):
            payload = write_file(os.path.join(folder, name + ".payload"), make_payload(entries))
            return build_launcher(os.path.join(folder, name + ".exe"), payload=payload,
                                  spec="{PROGRAM_DIR}\\cache", runtime=runtime, extra=extra)

        cls.exe = launcher("faults", ENTRIES)
        cls.big_exe = launcher("big", BIG_ENTRIES)
        cls.sweep_exe = launcher("sweep", SWEEP_ENTRIES, extra=["--unchecked"])
        # The same files, but data\one.txt carries no CRC (0): it is written at
        # every extraction and can never be accepted as it stands.
        cls.uncrc_exe = launcher("no-crc", [dict(e, crc=0) if i == 1 else e for i, e in enumerate(ENTRIES)])

    def start(self, name, exe=None):
        return Start(self._testMethodName + "-" + name if name else self._testMethodName, exe or self.exe)

    def assert_fault_hit(self, log, function, path_suffix=None):
        """The one injected fault happened, on the call meant. Returns its details."""
        faults = log.faults()
        self.assertEqual(len(faults), 1, log.calls)
        self.assertEqual(faults[0][0], function)
        if path_suffix is not None:
            self.assertTrue(faults[0][3][-1].endswith(path_suffix), faults[0])
        return faults[0][3]

    def assert_in_place(self, start, names):
        for name in names:
            self.assertEqual(read(start.path(name)), FILES[name], name)
            self.assertTrue(stamped(start.path(name), CRCS[name]), name + " is not stamped")

    def assert_child_ran(self, result):
        self.assertEqual(result.code, CHILD_EXIT, result)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(parse_demo(result.stdout).ended, result.stdout)

    def open_for_writing(self, windows_file_path, cause=b""):
        return (b"Error, failed to open '" + windows_file_path.encode("latin-1") + b"' for writing." +
                (b" (" + cause + b")" if cause else b"") + b"\r\n")

    # ---- the failure table ----------------------------------------------

    def test_decoder_cannot_be_created(self):
        s = self.start("")
        result, log = s.launch("ZSTD_createDCtx:1:0")
        self.assert_fault_hit(log, "ZSTD_createDCtx")
        self.assertEqual((result.code, result.stdout, result.stderr),
                         (2, b"Error, couldn't allocate memory.\r\n", b""))
        # Only the lock's open of the folder the cache lies in: no file.
        self.assertEqual([c[3][1] for c in log.of("CreateFileW")], [windows_path(s.folder)])

    def test_temporary_file_cannot_be_created(self):
        s = self.start("")
        s.put("data/two.txt", STALE)
        # The lock's open of the folder the cache lies in comes first; then
        # per entry in a folder that was there before: the CRC read of the
        # final path, then the temporary file (stamped through its own
        # handle); so the third entry's temporary file is CreateFileW call 7.
        result, log = s.launch(f"CreateFileW:7:{ACCESS_DENIED}")
        access, temporary = self.assert_fault_hit(log, "CreateFileW", f"\\data\\two.txt.tmp{log.pid}")
        self.assertEqual(access, "write")
        self.assertEqual(result.pid, log.pid)
        self.assertEqual((result.code, result.stdout, result.stderr), (2, b"", self.open_for_writing(temporary)))
        self.assert_in_place(s, ["demo.exe", "data/one.txt"])
        self.assertEqual(read(s.path("data/two.txt")), STALE)
        self.assertEqual(temporary_files(s.cache), [])

    def test_write_fails(self):
        # A full disk names the drive and what the rest of the tree needs:
        # the entry whose write failed and every entry after it.
        rest = len(FILES["data/two.txt"])
        disk_full = rb"^[^\r\n;]+; drive [A-Z]:\\ (needs \d+ bytes more|is full) for the rest of the tree \(" + \
            str(rest).encode() + rb" bytes, \d+ free\)$"
        cases = [
            # (error code, the text between "] " and ")": a pattern, or
            # None for the system's own, whose wording Wine does not pin)
            (DISK_FULL, disk_full),
            # A code with the high bit set and no message text.
            (0xE0001234, rb"^<unknown>$"),
            (ACCESS_DENIED, None),
        ]
        for code, text in cases:
            with self.subTest(code=code):
                s = self.start(str(code))
                s.put("data/two.txt", STALE)
                result, log = s.launch(f"WriteFile:{first_write_call(2)}:{code}")
                self.assert_fault_hit(log, "WriteFile", "\\data\\two.txt.tmp%d" % log.pid)
                self.assertEqual((result.code, result.stdout), (2, b""))
                line = re.fullmatch(rb"Error, couldn't unpack file to target path\. \(\[Error (\d+)\] (.*)\)\r\n",
                                    result.stderr, re.S)
                self.assertIsNotNone(line, result.stderr)
                self.assertEqual(int(line.group(1)), code)
                self.assertRegex(line.group(2), text or rb"^[^\r\n;]+$")
                self.assert_in_place(s, ["demo.exe", "data/one.txt"])
                self.assertEqual(read(s.path("data/two.txt")), STALE)
                # The partial temporary file is removed, never moved.
                self.assertEqual(temporary_files(s.cache), [])

    def test_a_leftover_that_cannot_be_removed_goes_at_the_next_start(self):
        # The partial file's removal after a failed write is best effort:
        # refused, the report is still the write's, and the next start,
        # whose search of the folder finds it, removes it as dead.
        s = self.start("")
        s.put("data/two.txt", STALE)
        result, log = s.launch(f"WriteFile:{first_write_call(2)}:{DISK_FULL},DeleteFileW:1:{ACCESS_DENIED}")
        temporary = windows_path(s.path("data/two.txt")) + f".tmp{log.pid}"
        self.assertEqual([(c[2], c[3]) for c in log.of("DeleteFileW")], [(f"fault {ACCESS_DENIED}", [temporary])])
        self.assertEqual(result.code, 2)
        self.assertRegex(result.stderr, rb"^Error, couldn't unpack file to target path\. \(\[Error 112\] ")
        self.assertEqual(temporary_files(s.cache), [s.path("data/two.txt") + f".tmp{log.pid}"])
        result, log = s.launch()
        self.assert_child_ran(result)
        self.assertTrue(any(c[3][0].startswith(windows_path(s.path("data"))) for c in log.of("FindFirstFileExW")),
                        log.calls)
        self.assert_in_place(s, FILES)
        self.assertEqual(temporary_files(s.cache), [])

    def test_a_short_write_is_a_full_disk(self):
        # Under Wine a nearly full disk takes part of a write and reports
        # success: the count alone tells. Such a file never reaches its
        # final path, whichever of its writes was cut.
        writes = write_calls(2, BIG_ENTRIES)
        self.assertGreaterEqual(len(writes), 3)
        for case, ordinal in (("middle write", writes[1]), ("last write", writes[-1])):
            with self.subTest(case):
                s = self.start(case.replace(" ", "-"), self.big_exe)
                s.put("z.bin", STALE)
                result, log = s.launch(f"WriteFile:{ordinal}:short")
                self.assert_fault_hit(log, "WriteFile", "\\z.bin.tmp%d" % log.pid)
                self.assertEqual((result.code, result.stdout), (2, b""))
                self.assertRegex(result.stderr,
                                 rb"^Error, couldn't unpack file to target path\. \(\[Error 112\] [^\r\n]+\)\r\n$")
                self.assert_in_place(s, ["demo.exe", "data/one.txt"])
                self.assertEqual(read(s.path("z.bin")), STALE)
                self.assertEqual(temporary_files(s.cache), [])

    def test_move_refused(self):
        cases = [
            # (case, launcher, what one.txt holds before, moves refused, accepted)
            ("wrong file in place", "exe", STALE, MOVE_ATTEMPTS, False),
            ("no file in place", "exe", None, MOVE_ATTEMPTS, False),
            ("right file in place", "exe", FILES["data/one.txt"], 1, True),
            # An unreadable file counts as CRC 0: it must still not pass
            # for an entry without a CRC.
            ("no file in place and the entry has no CRC", "uncrc_exe", None, MOVE_ATTEMPTS, False),
            # A file held open for a moment, as a scanner holds it: the move
            # that follows the refusals puts the new file in place.
            ("refused, then moved", "exe", STALE, MOVE_ATTEMPTS - 1, True),
        ]
        for case, exe, before, refused, accepted in cases:
            with self.subTest(case=case):
                s = self.start(case.replace(" ", "-"), getattr(self, exe))
                faults = refuse_moves(2, refused)
                if before is not None:
                    s.put("data/one.txt", before)
                    if before == FILES["data/one.txt"] and exe == "exe":
                        # The check before writing must not see the right
                        # file, or nothing would be written: as if another
                        # launcher moved it there in the meantime.
                        faults += f",CreateFileMappingW:1:{NOT_ENOUGH_MEMORY}"
                result, log = s.launch(faults)
                moves = [c for c in log.faults() if c[0] == MOVE]
                self.assertEqual(len(moves), refused)
                self.assertTrue(all(c[3][1].endswith("\\data\\one.txt") for c in moves), moves)
                final = moves[0][3][1]
                # The refused temporary file is deleted either way.
                self.assertEqual(temporary_files(s.cache), [])
                if accepted:
                    self.assert_child_ran(result)
                    self.assert_in_place(s, ["demo.exe", "data/one.txt", "data/two.txt"])
                    continue
                # A file in place that stays refused: another program has it open.
                cause = b"[Error 5] Access denied.; another program has the file open, likely a running copy of " \
                        b"this application" if before is not None else b""
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (2, b"", self.open_for_writing(final, cause)))
                self.assert_in_place(s, ["demo.exe"])
                if before is None:
                    self.assertFalse(os.path.exists(s.path("data/one.txt")))
                else:
                    self.assertEqual(read(s.path("data/one.txt")), before)
                self.assertFalse(os.path.exists(s.path("data/two.txt")))

    def test_a_handle_that_cannot_rename_moves_by_name(self):
        # A system or file system that refuses the rename through the
        # written file's handle, other than as a refusal that may pass: the
        # file is closed and moved by its name, with the same refusals and
        # outcomes.
        for code in (NOT_SUPPORTED, INVALID_NAME):
            with self.subTest(code=code):
                s = self.start(str(code))
                s.put("data/one.txt", STALE)
                result, log = s.launch(f"{MOVE}:*:{code},MoveFileExW:2:{ACCESS_DENIED}")
                self.assert_child_ran(result)
                self.assert_in_place(s, FILES)
                self.assertEqual(temporary_files(s.cache), [])
                temporary = [c[3][0] for c in log.of(MOVE)]
                self.assertEqual([c[3][0] for c in log.of("MoveFileExW")],
                                 [temporary[0], temporary[1], temporary[1], temporary[2]])
                self.assertEqual([c[2] for c in log.of("MoveFileExW")],
                                 ["ok", f"fault {ACCESS_DENIED}", "ok", "ok"])

    def test_a_file_of_another_size_is_not_read(self):
        # A huge file of the wrong size (sparse: it takes no disk) costs no
        # read for its CRC, only the look at its size.
        s = self.start("")
        for name, content in FILES.items():
            s.put(name, content)
        with open(s.path("data/two.txt"), "r+b") as f:
            f.truncate(8 << 30)
        result, log = s.launch()
        self.assert_child_ran(result)
        self.assert_in_place(s, FILES)
        mapped = [c[3][0].rsplit("\\", 2)[-2:] for c in log.of("CreateFileMappingW")]
        self.assertEqual(mapped, [["cache", "demo.exe"], ["data", "one.txt"]])
        self.assertEqual([w.rsplit("\\", 2)[-2:] for w in log.written()], [["data", "two.txt"]])

    def test_the_sweep_of_temporary_files_left_by_ended_launchers(self):
        """Before an entry is written, the temporary files beside it that
        launchers which no longer run left are removed: a name whose process
        id no process has, or whose process started after the file was last
        written (the id was used again). Nothing else goes: not a running
        writer's file, not a name that only looks like one, not a payload's
        own entry, and a link only as a link, never what it points to."""
        s = self.start("", self.sweep_exe)
        ended = run(os.path.join(demo_app(), "demo.exe")).pid
        outside = fresh_dir(self._testMethodName + "-outside")
        secret = write_file(os.path.join(outside, "secret.txt"), b"keep me")
        os.makedirs(os.path.join(outside, "folder"))
        write_file(os.path.join(outside, "folder", "inner.txt"), b"keep me too")
        running = subprocess.Popen([os.environ["ONEFILE_WINE"], os.path.join(demo_app(), "demo.exe"),
                                    "--sleep", "60000"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            line = b""
            while not line.startswith(b"pid="):
                line = running.stdout.readline()
                self.assertNotEqual(line, b"", "the sleeping demo did not start")
            alive = int(line[4:])

            def old_file(path):
                write_file(path, b"partly written")
                os.utime(path, ns=(OLD_NS, OLD_NS))

            def new_file(path):  # written after the running writer started
                write_file(path, b"partly written")

            def read_only(path):
                old_file(path)
                os.chmod(path, 0o444)

            # (name beside an entry, how it is made, whether it stays)
            rows = [
                (f"data/one.txt.tmp{ended}", old_file, False),
                (f"data/one.txt.tmp{alive}", old_file, False),  # the id was used again
                (f"data/two.txt.tmp{alive}", new_file, True),  # its writer may still write it
                ("data/two.txt.tmp4000000001", read_only, False),
                ("data/two.txt.tmp4000000002", lambda p: os.symlink(secret, p), False),
                ("data/two.txt.tmp4000000003", lambda p: os.symlink(os.path.join(outside, "folder"), p), True),
                ("data/two.txt.tmp4294967296", old_file, True),  # past 32 bits
                ("data/two.txt.tmp04000000004", old_file, True),  # 11 digits
                ("data/two.txt.tmp12x", old_file, True),  # not a launcher's name
                (f"data/two.txt.tmp{ended}.old", old_file, True),
            ]
            for name, content in SWEEP_FILES.items():
                s.put(name, content if name == SWEEP_ENTRY else STALE)
            for name, make, _ in rows:
                make(s.path(name))
            result, log = s.launch()
        finally:
            running.kill()
            running.wait()
        self.assert_child_ran(result)
        for name, content in SWEEP_FILES.items():
            self.assertEqual(read(s.path(name)), content, name)
        for name, _, stays in rows:
            self.assertEqual(os.path.lexists(s.path(name)), stays, name)
        self.assertEqual(read(secret), b"keep me")
        self.assertEqual(read(os.path.join(outside, "folder", "inner.txt")), b"keep me too")

    def test_a_link_at_the_own_temporary_name_is_never_written_through(self):
        """What stands at the very name a start writes through, "<final>.tmp"
        and its own process id (planted, or left by an ended process whose
        id the system has handed out again), is removed as itself: a link's
        target is neither truncated, nor written, nor moved into the tree.
        What cannot be removed (a folder link under Wine) ends the start
        as a temporary file that cannot be made."""
        own = 4000000005
        name = f"data/two.txt.tmp{own}"
        outside = fresh_dir(self._testMethodName + "-outside")
        secret = os.path.join(outside, "secret.txt")
        folder = os.path.join(outside, "folder")
        # (case, what is planted at the name, whether the start ends with the child)
        rows = [("file link", secret, True), ("dangling link", os.path.join(outside, "nowhere.txt"), True),
                ("folder link", folder, False)]
        for case, points_to, runs in rows:
            with self.subTest(case):
                write_file(secret, b"keep me")
                os.makedirs(folder, exist_ok=True)
                s = self.start(case.replace(" ", "-"))
                os.makedirs(os.path.dirname(s.path(name)))
                os.symlink(points_to, s.path(name))
                result, _ = s.launch(process_id=own)
                self.assertEqual(read(secret), b"keep me")
                self.assertFalse(os.path.lexists(os.path.join(outside, "nowhere.txt")))
                if runs:
                    self.assert_child_ran(result)
                    self.assert_in_place(s, FILES)
                    self.assertFalse(os.path.lexists(s.path(name)))
                else:
                    self.assertEqual((result.code, result.stdout), (2, b""))
                    self.assertEqual(result.stderr, self.open_for_writing(windows_path(s.path(name))))
                    self.assertEqual(os.listdir(folder), [])

    def test_call_sequence_of_each_start(self):
        """Which final paths are read for their CRC, which are opened again for
        a stamp, and which files are written, from each state the cache can be
        in: a written file is stamped through its temporary file's handle
        before its move, and only kept files are opened for their stamp."""
        everything = list(FILES)
        cases = [
            # (case, preparation, CRC reads, written)
            # A folder this start creates holds nothing to read.
            ("no cache folder", lambda s: None, [], everything),
            ("empty cache folder", lambda s: os.makedirs(s.cache), ["demo.exe"], everything),
            ("every file right but unstamped",
             lambda s: [s.put(n, c) for n, c in FILES.items()], everything, []),
            ("one file stale",
             lambda s: [s.put(n, STALE if n == "data/two.txt" else c) for n, c in FILES.items()],
             everything, ["data/two.txt"]),
        ]
        for case, prepare, reads, written in cases:
            with self.subTest(case=case):
                s = self.start(case.replace(" ", "-"))
                prepare(s)
                result, log = s.launch()
                self.assert_child_ran(result)
                self.assert_in_place(s, FILES)
                self.assertEqual(temporary_files(s.cache), [])

                def names(access):
                    return [c[3][1] for c in log.of("CreateFileW") if c[3][0] == access]

                final = {windows_path(s.path(n)): n for n in FILES}
                self.assertEqual([final[p] for p in names("read")], reads)
                self.assertEqual([final[p] for p in log.written()], written)
                kept = [n for n in everything if n not in written]
                self.assertEqual([final[p] for p in names("attributes")], kept)
                # Each written file: stamped through its temporary file, then
                # moved; the time the move keeps is the stamp checked above.
                temporary = [windows_path(s.path(n)) + f".tmp{log.pid}" for n in written]
                stamps = [c[3][0] for c in log.of("SetFileTime")]
                self.assertEqual(stamps, [windows_path(s.path(n)) if n in kept
                                          else windows_path(s.path(n)) + f".tmp{log.pid}" for n in everything])
                order = [(c[0], c[3][0]) for c in log.calls if c[0] in ("SetFileTime", MOVE)]
                self.assertEqual([o for o in order if o[1] in temporary],
                                 [o for t in temporary for o in (("SetFileTime", t), (MOVE, t))])

    def test_stamp_fails(self):
        s = self.start("")
        result, log = s.launch(f"SetFileTime:*:{ACCESS_DENIED}")
        self.assertEqual(len(log.faults()), len(ENTRIES))
        self.assert_child_ran(result)
        for name, content in FILES.items():
            self.assertEqual(read(s.path(name)), content)
            self.assertFalse(stamped(s.path(name), CRCS[name]), name)

        # The next start finds no stamp, runs the extraction, rewrites
        # nothing and stamps every file.
        result, log = s.launch()
        self.assert_child_ran(result)
        self.assertEqual(len(log.of("ZSTD_createDCtx")), 1)
        self.assertEqual(log.written(), [])
        self.assertEqual(log.of(MOVE), [])
        self.assertEqual(len(log.of("SetFileTime")), len(ENTRIES))
        self.assert_in_place(s, FILES)

        # And the one after that is a warm start: no decoder, no file call.
        result, log = s.launch()
        self.assert_child_ran(result)
        self.assertIsNotNone(log.pid)
        self.assertEqual(log.calls, [])

    def test_file_that_cannot_be_mapped_is_rewritten(self):
        s = self.start("")
        for name, content in FILES.items():
            s.put(name, content)  # right content, no stamp
        before = {name: os.stat(s.path(name)).st_ino for name in FILES}
        # Mappings happen only in the CRC reads: call 2 is data\one.txt's.
        result, log = s.launch(f"CreateFileMappingW:2:{NOT_ENOUGH_MEMORY}")
        self.assert_fault_hit(log, "CreateFileMappingW", "\\data\\one.txt")
        self.assert_child_ran(result)
        self.assertEqual([w.rsplit("\\", 2)[-2:] for w in log.written()], [["data", "one.txt"]])
        self.assert_in_place(s, FILES)
        after = {name: os.stat(s.path(name)).st_ino for name in FILES}
        self.assertNotEqual(after["data/one.txt"], before["data/one.txt"])
        self.assertEqual(after["demo.exe"], before["demo.exe"])
        self.assertEqual(after["data/two.txt"], before["data/two.txt"])


if __name__ == "__main__":
    unittest.main()
