"""Every bad payload of fixtures.py, packed into a launcher and run on an
empty target directory: the exact message and exit code, then what the
target directory holds."""
import concurrent.futures
import os
import unittest

from fixtures import FIXTURES, base_entries
from unpack_support import (build_launcher, demo_app, fresh_dir, has_stamp, index_crc, run, set_stamp_in_the_past,
                            snapshot, write_file)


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

    def check(self, fixture):
        exe = self.launchers[fixture.name]
        target = os.path.join(os.path.dirname(exe), "cache")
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
