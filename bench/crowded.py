"""The warm start of a launcher that lies among a few thousand other files, as
in a downloads folder. Wine lists a whole folder for every name it does not
find there, so anything a start looks for in the launcher's own folder (a
library the loader searches for, a module asked for by name) costs in
proportion to that folder's size. The SHELL32 relay lies in the same folder
and loads the same libraries, so it pays what any program there pays."""
import os
import random
import shutil

import measure
from measure import run_wine

_STEMS = ["invoice", "IMG", "setup", "report", "Screenshot", "statement", "driver", "slides", "scan",
          "photo", "notes", "archive", "manual", "ticket", "resume", "export"]
_EXTENSIONS = [".pdf", ".jpg", ".png", ".zip", ".exe", ".msi", ".docx", ".xlsx", ".txt", ".mp4", ".iso"]


def stage_crowd(folder, count, seed=20):
    """Fills folder with count small files named as downloads are, none of
    them a library or program name the start could look for."""
    rng = random.Random(seed)
    for i in range(count):
        name = f"{rng.choice(_STEMS)}_{i:05d} ({rng.randint(1, 9)}){rng.choice(_EXTENSIONS)}"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(rng.randbytes(rng.randint(0, 2048)))


class Crowded:
    """The benchmark's launcher copied into a folder of its own with count
    other files; its cache is <folder>\\cache, beside them."""

    def __init__(self, bench, count):
        self.bench = bench
        self.count = count
        self.folder = os.path.join(bench.work, f"crowded-{count}")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        stage_crowd(self.folder, count)
        self.launcher = shutil.copy(bench.launcher, os.path.join(self.folder, "launcher.exe"))
        self.before = None
        if bench.before_launcher:
            self.before = shutil.copy(bench.before_launcher, os.path.join(self.folder, "launcher-before.exe"))
        self.cache = os.path.join(self.folder, "cache")
        self.relay32 = os.path.join(self.folder, "relay-shell32.exe")
        measure.build_relay(os.path.join(self.cache, "demo.exe"), self.relay32, shell32=True,
                            subsystem=bench.subsystem)
        self.complete = False

    def complete_cache(self):
        if not self.complete:
            self.bench.expect_zero(run_wine(self.launcher, [], self.bench.env), "crowded launcher (untimed)")
            self.complete = True

    def variants(self):
        scenario = "crowded warm"
        variants = [(scenario, "launcher", self.complete_cache, self.launcher, [], None),
                    (scenario, "SHELL32 relay", self.complete_cache, self.relay32, [], None)]
        if self.before:
            variants.append((scenario, "launcher before", self.complete_cache, self.before, [], None))
        return variants

    def remove(self):
        """The crowd and the cache cost disk space only while measured."""
        shutil.rmtree(self.folder, ignore_errors=True)
