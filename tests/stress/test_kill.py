"""A launcher terminated part-way through unpacking the benchmark application
(about 105 MB in about 100 files) leaves nothing that a normal start cannot
complete: final paths only ever hold a whole file (the right one, or the one
that was there before), the interrupted file stays behind as one temporary
file named after the killed launcher, and the next start, which removes
that file when it writes the entry, ends with the child's exit code and the
source tree, with no temporary file left.

Ctrl-C aimed the same way ends the launcher at its next safe point: exit
code 0xC000013A (STATUS_CONTROL_C_EXIT), no child started, and its own
temporary file removed.

The kill points are spread by time over the extraction of one cold start,
measured first on this machine: runner.exe's --kill-after terminates the
launcher (TerminateProcess) that many milliseconds after starting it. The
figures of every kill go to the test output and to figures.txt in the
test's folder."""
import os
import unittest

from stress_support import (CHILD_EXIT, KILLED_EXIT, demo_app, digest, fresh_dir, hashed_tree, launcher_in,
                            packed_payload, parse_demo, run, split_temporaries, stage_workload, temporary_pid,
                            final_name, wipe, work_root, write_file)

# Kills of each test, at least half of which must strike inside the
# extraction; on a busy machine a start varies by more than the extraction
# takes, so a kill that lands before or after it proves nothing and more
# kills follow, up to four times as many.
COLD_KILLS = 20
STALE_KILLS = 8
CTRL_C_COUNT = 10
STATUS_CONTROL_C_EXIT = 0xC000013A
MOST_KILLS_PER_KILL = 4
OLD_NS = 978_307_200 * 1_000_000_000  # 2001: a time no run stamps


def stale_content(name):
    return b"left by an earlier version of " + name.encode()


def spread_fraction(k):
    """The k-th point of 1/2, 1/4, 3/4, 1/8, 5/8, ...: every prefix of the
    sequence covers the whole extraction evenly."""
    fraction, weight, k = 0.0, 0.5, k + 1
    while k:
        fraction += weight * (k & 1)
        k >>= 1
        weight /= 2
    return fraction


class KillDuringUnpacking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = os.path.join(work_root(), "app")
        cls.source = stage_workload(cls.app)
        payload = packed_payload(cls.app, cls.source, "workload")
        cls.exe, cls.cache = launcher_in(fresh_dir("launcher"), payload)
        cls.measure()

    @classmethod
    def tearDownClass(cls):
        text = "\n".join(cls.figures) + "\n"
        write_file(os.path.join(work_root(), "figures.txt"), text.encode())
        print("\n" + text)

    @classmethod
    def measure(cls):
        """Aims the kills: the extraction's begin and end in us after the
        launcher's start. A cold start is start-up, extraction and the
        child's run; a warm one lacks the extraction; the demo alone is the
        child's part. The fastest of three runs of each, since a busy moment
        only makes a run slower."""
        wipe(cls.cache)
        cls.start()  # the first start of a new program costs more under Wine
        cold = []
        for _ in range(3):
            wipe(cls.cache)
            cold.append(cls.start().elapsed_us)
        warm = min(cls.start().elapsed_us for _ in range(3))
        cls.child_us = min(run(os.path.join(demo_app(), "demo.exe"), ["--exit", str(CHILD_EXIT)]).elapsed_us
                           for _ in range(3))
        cls.begin_us, cls.end_us = max(warm - cls.child_us, 0), min(cold) - cls.child_us
        cls.figures = [f"aimed at: cold start {min(cold) / 1000:.0f} ms, warm {warm / 1000:.0f} ms, "
                       f"child alone {cls.child_us / 1000:.0f} ms"]
        if cls.end_us - cls.begin_us < 50_000:
            raise AssertionError(f"no extraction to aim at: cold {cold}, warm {warm}, child {cls.child_us} us")

    @classmethod
    def narrow_aim(cls, begin_us=None, end_us=None):
        """What a kill showed of the extraction on this machine now: it had
        not begun yet, or it was over. The later points are aimed by that,
        as long as a window of 50 ms is left."""
        begin = max(cls.begin_us, begin_us) if begin_us is not None else cls.begin_us
        end = min(cls.end_us, end_us) if end_us is not None else cls.end_us
        if end - begin >= 50_000:
            cls.begin_us, cls.end_us = begin, end

    def kill_point_ms(self, fraction):
        return (self.begin_us + (self.end_us - self.begin_us) * fraction) / 1000

    @classmethod
    def start(cls, kill_after_ms=None, ctrl_c_after_ms=None):
        result = run(cls.exe, ["--exit", str(CHILD_EXIT)], kill_after_ms=kill_after_ms,
                     ctrl_c_after_ms=ctrl_c_after_ms)
        if kill_after_ms is None and ctrl_c_after_ms is None and (result.code, result.stderr) != (CHILD_EXIT, b""):
            raise AssertionError(f"a normal start failed: {result}")
        return result

    def source_prefix_digest(self, name, length):
        with open(os.path.join(self.app, *name.split("/")), "rb") as f:
            return digest(f.read(length))

    def check_after_kill(self, killed, allowed_finals):
        """What a kill left: every final path holds a whole allowed file,
        every temporary file is named after the killed launcher and holds
        the start of its file. @return (finals as left, temporaries)."""
        finals, temporaries = split_temporaries(hashed_tree(self.cache))
        for name, h in finals.items():
            self.assertIn(h, allowed_finals(name), f"{name} holds a file that was never whole")
        for name, h in temporaries.items():
            self.assertEqual(temporary_pid(name), killed.pid, name)
            path = os.path.join(self.cache, *name.split("/"))
            self.assertEqual(h, self.source_prefix_digest(final_name(name), os.path.getsize(path)), name)
        self.assertLessEqual(len(temporaries), 1, "only the file being written can be left behind")
        return finals, temporaries

    def check_next_start(self):
        result = self.start()
        self.assertTrue(parse_demo(result.stdout).ended, result)
        finals, left = split_temporaries(hashed_tree(self.cache))
        self.assertEqual(finals, self.source)
        # The killed launcher's temporary file was of the entry it wrote,
        # which this start writes again: it removed the file first.
        self.assertEqual(left, {})
        return result

    def kill_and_recover(self, label, fraction, prepare, allowed_finals):
        """One kill at that fraction of the extraction and the start after
        it. @return (where the kill struck, temporary files it left)."""
        wipe(self.cache)
        prepare()
        earlier = hashed_tree(self.cache)
        at_ms = self.kill_point_ms(fraction)
        killed = self.start(kill_after_ms=at_ms)
        finals, temporaries = self.check_after_kill(killed, allowed_finals)
        whole = sum(1 for n, h in finals.items() if h == self.source[n])
        if not killed.killed:
            self.assertEqual((killed.code, killed.stderr), (CHILD_EXIT, b""))
            state = "ended before the kill"
            self.narrow_aim(end_us=killed.elapsed_us - self.child_us)
        else:
            self.assertEqual(killed.code, KILLED_EXIT)
            if finals == earlier and not temporaries:
                state = "before the first file"
                self.narrow_aim(begin_us=at_ms * 1000)
            elif whole == len(self.source) and not temporaries:
                state = "after the extraction"  # the child was running
                self.narrow_aim(end_us=at_ms * 1000)
            else:
                state = "in the extraction"
        left = sum(os.path.getsize(os.path.join(self.cache, *n.split("/"))) for n in temporaries)
        self.figures.append(f"{label} kill at {at_ms:6.1f} ms: {whole:3d}/{len(self.source)} files whole, "
                            f"{len(finals) - whole:3d} earlier files kept, {len(temporaries)} temporary "
                            f"file(s) of {left} bytes left; {state}")
        self.check_next_start()
        self.figures[-1] += f"; next start exit {CHILD_EXIT}, no temporary file left"
        return state, len(temporaries)

    def interrupt_and_recover(self, label, fraction, prepare, allowed_finals):
        """One Ctrl-C at that fraction of the extraction and the start after
        it. @return (where it struck, temporary files it left: always 0)."""
        wipe(self.cache)
        prepare()
        earlier = hashed_tree(self.cache)
        at_ms = self.kill_point_ms(fraction)
        result = self.start(ctrl_c_after_ms=at_ms)
        finals, temporaries = split_temporaries(hashed_tree(self.cache))
        for name, h in finals.items():
            self.assertIn(h, allowed_finals(name), f"{name} holds a file that was never whole")
        whole = sum(1 for n, h in finals.items() if h == self.source[n])
        if not result.ctrl_c_sent:
            self.assertEqual((result.code, result.stderr), (CHILD_EXIT, b""))
            state = "ended before the event"
            self.narrow_aim(end_us=result.elapsed_us - self.child_us)
        elif parse_demo(result.stdout).pid:
            state = "after the child started"  # the child got the event too
            self.narrow_aim(end_us=at_ms * 1000)
        elif (result.code, result.stdout, result.stderr) == (0, b"", b"") and finals == earlier and not temporaries:
            # A start slower than the fastest measured one can still be in
            # Wine's start-up: no handler yet, Wine's default handling ends
            # the process with 0, before anything is written.
            state = "before the handler existed"
            self.narrow_aim(begin_us=at_ms * 1000)
        else:
            self.assertEqual((result.code, result.stdout, result.stderr), (STATUS_CONTROL_C_EXIT, b"", b""))
            self.assertEqual(temporaries, {}, "the interrupted launcher left its temporary file")
            if finals == earlier:
                state = "before the first file"
                self.narrow_aim(begin_us=at_ms * 1000)
            elif whole == len(self.source):
                state = "after the extraction"
            else:
                state = "in the extraction"
        self.figures.append(f"{label} at {at_ms:6.1f} ms: {whole:3d}/{len(self.source)} files whole, exit "
                            f"{result.code:#x}, {len(temporaries)} temporary file(s) left; {state}")
        self.check_next_start()
        return state, len(temporaries)

    def kill_until_inside(self, label, kills, prepare, allowed_finals, strike=None):
        """At least kills kills spread over the extraction (each new point
        halfway between earlier ones), more until half of that many struck
        inside it; every one is followed by its checks and the start after it."""
        states = []
        wanted = kills // 2
        for k in range(kills * MOST_KILLS_PER_KILL):
            if len(states) >= kills and sum(1 for s, _ in states if s == "in the extraction") >= wanted:
                break
            with self.subTest(kill=k):
                states.append((strike or self.kill_and_recover)(label, spread_fraction(k), prepare, allowed_finals))
        inside = sum(1 for s, _ in states if s == "in the extraction")
        self.figures.append(f"{label}: {inside} of {len(states)} inside the extraction, "
                            f"{sum(t for _, t in states)} temporary files left in all")
        self.assertGreaterEqual(inside, wanted, self.figures)

    def test_kills_of_a_cold_unpacking(self):
        self.kill_until_inside("cold", COLD_KILLS, lambda: None, lambda n: {self.source.get(n)})

    def test_ctrl_c_during_a_cold_unpacking(self):
        self.kill_until_inside("cold Ctrl-C", CTRL_C_COUNT, lambda: None, lambda n: {self.source.get(n)},
                               strike=self.interrupt_and_recover)

    def test_kills_over_earlier_files(self):
        # Every final path already holds an earlier file: until its
        # replacement is whole, the earlier file must stay as it was.
        def prepare():
            for name in self.source:
                path = write_file(os.path.join(self.cache, *name.split("/")), stale_content(name))
                os.utime(path, ns=(OLD_NS, OLD_NS))

        self.kill_until_inside("over earlier files", STALE_KILLS, prepare,
                               lambda n: {self.source.get(n), digest(stale_content(n))})


if __name__ == "__main__":
    unittest.main()
