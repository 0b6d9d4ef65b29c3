"""Every bad payload of fixtures.py, packed into a launcher and run on an
empty target directory: the exact message and exit code, then what the
target directory holds. The malformed indexes run once more on a target
where every file the index names is in place and stamped, so the cache
validation passes each entry before the fault and must meet the fault
itself."""
import concurrent.futures
import os
import shutil
import unittest

from fixtures import FIXTURES, base_entries
from unpack_support import (HEADER_NOT_FOUND, build_launcher, demo_app, fresh_dir, has_stamp, index_crc, run,
                            set_stamp_in_the_past, snapshot, stamped_today, write_file)


def final_path(target, name):
    return os.path.join(target, *name.split("\\"))


class BadPayloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(demo_app(), "demo.exe"), "rb") as f:
            cls.base = base_entries(f.read())

        def build(fixture):
            folder = fresh_dir(fixture.name)
            payload = write_file(os.path.join(folder, "payload"), fixture.make(fixture.entries(cls.base)))
            # Embedded as they are, the malformed ones included.
            return build_launcher(os.path.join(folder, "launcher.exe"), payload=payload, spec="{PROGRAM_DIR}\\cache",
                                  extra=("--unchecked",))

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            cls.launchers = dict(zip((f.name for f in FIXTURES), pool.map(build, FIXTURES)))

    def test_every_fixture(self):
        for fixture in FIXTURES:
            with self.subTest(fixture.name):
                self.check(fixture)

    def test_malformed_indexes_on_a_stamped_target(self):
        # Each file the index names (all that the file system can hold) is
        # seeded with its content and a stamp that validates. The extraction
        # then finds the same fault as on an empty target; the files before
        # it are checked and stamped again, the others left as they were.
        for fixture in FIXTURES:
            if fixture.stdout != HEADER_NOT_FOUND:
                continue
            with self.subTest(fixture.name):
                exe = self.launchers[fixture.name]
                target = os.path.join(os.path.dirname(exe), "cache")
                shutil.rmtree(target, ignore_errors=True)
                seeded = [e for e in fixture.entries(self.base) if max(map(len, e["name"].split("\\"))) <= 255]
                for e in seeded:
                    write_file(final_path(target, e["name"]), e["content"])
                    set_stamp_in_the_past(final_path(target, e["name"]), index_crc(e))
                before = snapshot(target)

                result = run(exe)
                self.assertEqual((result.code, result.stdout, result.stderr), (2, HEADER_NOT_FOUND, b""))
                after = snapshot(target)
                self.assertEqual(sorted(after), sorted(before))
                for name in (e["name"] for e in seeded):
                    relative = name.replace("\\", "/")
                    self.assertEqual(after[relative][::2], before[relative][::2], f"{name} was rewritten")
                    self.assertEqual(stamped_today(final_path(target, name)), name in fixture.stamped, name)

    def check(self, fixture):
        exe = self.launchers[fixture.name]
        target = os.path.join(os.path.dirname(exe), "cache")
        shutil.rmtree(target, ignore_errors=True)
        entries = {e["name"]: e for e in fixture.entries(self.base)}
        for name, content in fixture.seed.items():
            write_file(final_path(target, name), content)
            set_stamp_in_the_past(final_path(target, name), 0)
        seeded = snapshot(target)

        result = run(exe)
        self.assertEqual((result.code, result.stdout, result.stderr), (fixture.code, fixture.stdout, fixture.stderr))

        for name in fixture.stamped:
            path = final_path(target, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), entries[name]["content"], name)
            self.assertTrue(has_stamp(path, index_crc(entries[name])), name)
        for name in fixture.absent:
            self.assertFalse(os.path.lexists(final_path(target, name)), name)
        after = snapshot(target)
        for name in fixture.seed:
            relative = name.replace("\\", "/")
            self.assertEqual(after[relative], seeded[relative], f"{name} was touched")

        temporaries = sorted(n for n in after if ".tmp" in n)
        if fixture.temp is None:
            self.assertEqual(temporaries, [])
        else:
            # The partly written copy carries the launcher's own process id.
            expected = fixture.temp.replace("\\", "/") + ".tmp" + str(result.pid)
            self.assertNotEqual(result.pid, 0)
            self.assertEqual(temporaries, [expected])
            self.assertTrue(entries[fixture.temp]["content"].startswith(after[expected][2]))


if __name__ == "__main__":
    unittest.main()
