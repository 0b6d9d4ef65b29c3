#!/usr/bin/env python3
"""The checkout's ./packer on first use in an empty build tree: one line
saying what it builds, then the command's own output; it builds the packer
and the launcher runtime and nothing else (no demo, no test program)."""
import os
import shutil
import subprocess
import unittest

from packer_support import env, work_dir

WORK = work_dir()


class FirstUse(unittest.TestCase):
    def test_builds_only_the_packer_and_the_runtime_quietly(self):
        build = os.path.join(WORK, "build")
        environment = {k: v for k, v in os.environ.items() if not k.startswith("ONEFILE_")}
        environment.update(BUILD=build, JOBS="3")
        wrapper = os.path.join(env("ONEFILE_SOURCE_DIR"), "packer")
        done = subprocess.run([wrapper, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=environment, timeout=600)
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 0, err)
        self.assertEqual(err, "packer: building the packer and the launcher runtime in %s (first use)\n" % build)
        self.assertEqual(done.stdout.decode().splitlines()[1],
                         "launcher runtime %s in '%s' (ONEFILE_RUNTIME)"
                         % (open(os.path.join(build, "windows", "runtime", "version.txt")).read().strip(),
                            os.path.join(build, "windows", "runtime")))
        for unwanted in ("windows/demo/app/demo.exe", "windows/tests/support/runner.exe",
                         "windows/runtime-seams/liblauncher.a"):
            self.assertFalse(os.path.exists(os.path.join(build, *unwanted.split("/"))), unwanted)

        again = subprocess.run([wrapper, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                               env=environment)
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        shutil.rmtree(build, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
