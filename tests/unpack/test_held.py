"""A final path that another process holds open, so that the move over it
is refused (Wine refuses it for any open file). The holder is
unpack_holder.exe, which starts the launcher itself and keeps the file open
until the launcher has ended."""
import os
import shutil
import unittest

from unpack_support import (_env, app_entries, build_launcher, demo_app, fresh_dir, has_stamp, make_packed_payload,
                            make_payload, open_for_writing_failed, IN_USE, parse_index, run, snapshot, tree, windows_path,
                            write_file)

HELD = "data/images/logo.bin"


def lose_stamp(path):
    whole_second = os.stat(path).st_mtime_ns // 10**9 * 10**9
    os.utime(path, ns=(whole_second, whole_second))


class HeldFinalPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_dir("held")
        payload = os.path.join(cls.folder, "payload")
        cls.index = parse_index(make_packed_payload(demo_app(), "demo.exe", payload))
        seams = _env("ONEFILE_SEAM_RUNTIME")
        cls.exe = build_launcher(os.path.join(cls.folder, "launcher.exe"), payload=payload, spec="{PROGRAM_BASE}",
                                 runtime=seams)
        entries = app_entries(demo_app(), "demo.exe")
        for e in entries:
            if e["name"] == HELD.replace("/", "\\"):
                e["crc"] = 0
        zero = write_file(os.path.join(cls.folder, "crc-zero.payload"), make_payload(entries))
        cls.crc_zero_exe = build_launcher(os.path.join(cls.folder, "crc-zero-launcher.exe"), payload=zero,
                                          spec="{PROGRAM_BASE}", runtime=seams)
        cls.source = tree(demo_app())

    def unpacked(self, case, exe):
        """A copy of exe for this case, after a first start has unpacked it;
        returns (copy, target directory, held file)."""
        copy = os.path.join(self.folder, case + ".exe")
        shutil.copyfile(exe, copy)
        self.assertEqual(run(copy).code, 0)
        target = os.path.join(self.folder, case)
        return copy, target, os.path.join(target, *HELD.split("/"))

    def run_held(self, held, exe, env=None):
        return run(_env("ONEFILE_UNPACK_HOLDER"), [windows_path(held), windows_path(exe), "--exit", "7"], env=env)

    def assert_refused(self, target, held, exe, expected_content):
        before = os.stat(held).st_ino
        result = self.run_held(held, exe)
        self.assertEqual((result.code, result.stdout, result.stderr), (2, b"", open_for_writing_failed(
            windows_path(held), IN_USE)))
        self.assertEqual(os.stat(held).st_ino, before)
        self.assertEqual(tree(target)[HELD], expected_content)
        self.assertEqual([n for n in tree(target) if ".tmp" in n], [])

    def test_held_file_with_wrong_content_is_refused(self):
        exe, target, held = self.unpacked("wrong", self.exe)
        wrong = bytes(b ^ 0x55 for b in self.source[HELD])
        write_file(held, wrong)
        lose_stamp(held)
        self.assert_refused(target, held, exe, wrong)

    def test_held_file_of_a_crc_zero_entry_is_refused(self):
        # With no CRC to compare, not even the right content is accepted.
        exe, target, held = self.unpacked("crc-zero", self.crc_zero_exe)
        self.assert_refused(target, held, exe, self.source[HELD])

    def test_held_file_that_is_right_by_the_move_is_accepted(self):
        # As when another launcher completes the file between this one's check
        # and its move: here the first check of the file is failed through the
        # seam, the refusal of the move is Wine's own.
        exe, target, held = self.unpacked("accepted", self.exe)
        lose_stamp(held)
        names = [e["name"] for e in self.index]
        check = 1 + sum(1 for e in self.index[:names.index(HELD)] if e["size"] > 0)
        log = os.path.join(self.folder, "accepted.log")
        before = snapshot(target)
        result = self.run_held(held, exe, env={"ONEFILE_FAULT": f"CreateFileMappingW:{check}:5",
                                               "ONEFILE_SEAM_LOG": windows_path(log)})
        self.assertEqual((result.code, result.stderr), (7, b""))
        with open(log, encoding="utf-8") as f:
            moves = [line.split("\t") for line in f if line.startswith("SetFileInformationByHandle")]
        self.assertEqual(len(moves), 1)
        self.assertEqual(moves[0][2], "error 5")
        self.assertEqual(moves[0][4].rstrip("\n"), windows_path(held))
        self.assertEqual(snapshot(target)[HELD][0], before[HELD][0])
        self.assertEqual(tree(target), self.source)
        self.assertTrue(has_stamp(held, self.index[names.index(HELD)]["crc"]))


if __name__ == "__main__":
    unittest.main()
