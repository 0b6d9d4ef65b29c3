"""Applications and versions side by side on one machine, with a real
runtime: node.exe for Windows running a JavaScript application of the
payload. A default target directory is keyed to the payload, so two
applications on one runtime, and two versions of one application, never run
each other's code; each start marks its folder in use, and a start that has
just unpacked removes the version folders beside its own that no running
launcher uses, and nothing else."""
import glob
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import build_launcher, fresh_dir, local_appdata, run, windows_path, write_file  # noqa: E402

MARK = "onefile-in-use.lock"

# Prints its code (from lib.js, loaded as late as a large application loads
# its modules) and its folder; with VERSIONS_SIGNALS set, first says it has
# started (a file <name>.started) and runs until <name>.release appears.
APP_JS = b"""
const fs = require("fs"), path = require("path");
const signals = process.env.VERSIONS_SIGNALS, name = process.env.VERSIONS_NAME;
if (signals && name) {
  fs.writeFileSync(path.join(signals, name + ".started"), "");
  const release = path.join(signals, name + ".release"), until = Date.now() + 90000;
  const cell = new Int32Array(new SharedArrayBuffer(4));
  while (!fs.existsSync(release) && Date.now() < until) Atomics.wait(cell, 0, 0, 20);
}
console.log("code=" + require("./lib.js") + " dir=" + __dirname);
"""


def node_exe():
    node = os.environ.get("ONEFILE_NODE_EXE", "")
    if not os.path.isfile(node):
        raise unittest.SkipTest("node.exe for Windows not found (scripts/fetch-node-win.sh): " + node)
    return node


def node_app(name, code):
    """A folder with node.exe, app.js and a lib.js that holds code."""
    app = fresh_dir("apps/" + name)
    shutil.copy(node_exe(), app)
    write_file(os.path.join(app, "app.js"), APP_JS)
    write_file(os.path.join(app, "lib.js"), b'module.exports = "%s";\n' % code.encode())
    return app


def node_launcher(name, code, options=()):
    """build/<name>/App.exe around node_app(name, code), running app.js."""
    app = node_app(name, code)
    return build_launcher(os.path.join(fresh_dir("build/" + name), "App.exe"), app=app, main="node.exe",
                          extra=["--arg", "{APP_DIR}\\app.js", "--level", "1"] + list(options))


def folder_of(result):
    """The Unix path of the folder the application ran from."""
    line = result.stdout.decode(errors="replace").strip().splitlines()[0]
    where = line.split(" dir=", 1)[1]
    assert where.lower().startswith("c:\\users\\"), where
    rel = where.split("\\AppData\\Local\\", 1)[1]
    return os.path.join(local_appdata(), *rel.split("\\"))


def code_of(result):
    return result.stdout.decode(errors="replace").split(" dir=", 1)[0]


NODE_ENV = {"NODE_SKIP_PLATFORM_CHECK": "1"}


class Held:
    """A launcher started on a thread whose application runs until
    released: a version that is running."""

    def __init__(self, exe, name):
        self.signals = fresh_dir("signals/" + name)
        self.name = name
        env = dict(NODE_ENV, VERSIONS_SIGNALS=windows_path(self.signals), VERSIONS_NAME=name)
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(exe, env))
        self.thread.start()
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.signals, name + ".started")):
            if not self.thread.is_alive() or time.monotonic() > deadline:
                self.thread.join()
                raise AssertionError(f"{name} did not start: {self.result}")
            time.sleep(0.05)

    def _run(self, exe, env):
        self.result = run(exe, env=env)

    def release(self):
        write_file(os.path.join(self.signals, self.name + ".release"), b"")
        self.thread.join()
        return self.result


def remove_own_application_folders():
    """The default application folders of this file's launchers (all named
    App.exe) go, so that a test starts with no version beside its own; the
    folders of other tests' launchers, which may be unpacking at this
    moment in the same Wine prefix, stay."""
    for folder in glob.glob(os.path.join(local_appdata(), "onefile", "App-*")):
        shutil.rmtree(folder, ignore_errors=True)


def product_folder(product):
    folder = os.path.join(local_appdata(), product)
    shutil.rmtree(folder, ignore_errors=True)
    return folder


class SideBySide(unittest.TestCase):
    def test_two_applications_on_one_runtime_started_together_run_their_own_code(self):
        # One --version and the same launcher name: the runtime's version
        # information names neither, and the payloads differ.
        exes = {code: node_launcher("pair-" + code, code, ["--version", "1.0"]) for code in ("alpha", "beta")}
        for round_number in range(3):
            with self.subTest(round=round_number):
                remove_own_application_folders()
                results = {}
                threads = [threading.Thread(target=lambda c=c: results.__setitem__(c, run(exes[c], env=NODE_ENV)))
                           for c in exes]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                for code, result in results.items():
                    self.assertEqual((result.code, result.stderr, code_of(result)), (0, b"", "code=" + code))
                self.assertNotEqual(folder_of(results["alpha"]), folder_of(results["beta"]))

    def test_a_second_version_starts_while_the_first_runs_and_each_runs_its_own_code(self):
        # No identity options, the same file names, changed contents.
        remove_own_application_folders()
        v1, v2 = node_launcher("run-v1", "v1"), node_launcher("run-v2", "v2")
        held = Held(v1, "v1")
        second = run(v2, env=NODE_ENV)
        first = held.release()
        self.assertEqual((second.code, second.stderr, code_of(second)), (0, b"", "code=v2"))
        self.assertEqual((first.code, first.stderr, code_of(first)), (0, b"", "code=v1"))
        self.assertEqual(os.path.dirname(folder_of(first)), os.path.dirname(folder_of(second)))
        self.assertTrue(os.path.isfile(os.path.join(folder_of(first), "node.exe")),
                        "the running version's folder was removed")


class OldVersions(unittest.TestCase):
    def test_only_the_idle_old_versions_go(self):
        product = "Versions Test"
        apps = product_folder(product)
        other_app = product_folder("Versions Test Other")
        exes = [node_launcher(f"row-v{n}", f"v{n}", ["--product", product, "--version", str(n)]) for n in (1, 2, 3)]
        other = node_launcher("row-other", "other", ["--product", "Versions Test Other"])
        other_folder = folder_of(run(other, env=NODE_ENV))
        v1_folder = folder_of(run(exes[0], env=NODE_ENV))
        # Beside the versions: a user's folder, a link to a marked, idle
        # folder elsewhere, a folder whose mark is a link to a file
        # elsewhere; inside the idle old version, a link to a file elsewhere.
        user = os.path.join(apps, "my notes")
        write_file(os.path.join(user, "notes.txt"), b"mine")
        outside = fresh_dir("outside")
        write_file(os.path.join(outside, "marked", MARK), b"")
        write_file(os.path.join(outside, "marked", "keep.txt"), b"keep")
        os.symlink(os.path.join(outside, "marked"), os.path.join(apps, "linked"))
        write_file(os.path.join(outside, "a file"), b"keep")
        os.makedirs(os.path.join(apps, "linked mark"))
        os.symlink(os.path.join(outside, "a file"), os.path.join(apps, "linked mark", MARK))
        write_file(os.path.join(outside, "precious.txt"), b"keep")
        os.symlink(os.path.join(outside, "precious.txt"), os.path.join(v1_folder, "link.txt"))
        held = Held(exes[1], "v2")
        third = run(exes[2], env=NODE_ENV)
        self.assertEqual((third.code, code_of(third)), (0, "code=v3"))
        left = sorted(name for name in os.listdir(apps) if name != "linked mark")
        second = held.release()
        v2_folder = folder_of(second)
        self.assertEqual(code_of(second), "code=v2")
        self.assertNotIn(os.path.basename(v1_folder), left)
        self.assertEqual(left, sorted([os.path.basename(v2_folder), os.path.basename(folder_of(third)),
                                       "my notes", "linked"]))
        self.assertTrue(os.path.isfile(os.path.join(v2_folder, "node.exe")))
        self.assertEqual(open(os.path.join(user, "notes.txt"), "rb").read(), b"mine")
        # Whatever a link points to stays, wherever the link was.
        for name in ("a file", "precious.txt"):
            self.assertEqual(open(os.path.join(outside, name), "rb").read(), b"keep", name)
        self.assertEqual(sorted(os.listdir(os.path.join(outside, "marked"))), sorted([MARK, "keep.txt"]))
        self.assertTrue(os.path.isfile(os.path.join(other_folder, "node.exe")))
        self.assertTrue(os.path.isdir(other_app))

    def test_a_warm_start_removes_nothing_a_repairing_one_does_and_keep_old_versions_none(self):
        product = "Versions Warm"
        apps = product_folder(product)
        exe = node_launcher("warm-v2", "v2", ["--product", product, "--version", "2"])
        keeper = node_launcher("warm-v3", "v3", ["--product", product, "--version", "3", "--keep-old-versions"])
        folder = folder_of(run(exe, env=NODE_ENV))
        # The mark is the launcher's own: no stray file to verify.
        verified = subprocess.run([os.environ["ONEFILE_PACKER"], "verify", exe, folder], capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(b", 0 extra: the launcher accepts this tree", verified.stdout)
        old = os.path.join(apps, "1.0.0.0-00000000")
        for name in (MARK, "node.exe"):
            write_file(os.path.join(old, name), b"old")
        self.assertEqual(run(exe, env=NODE_ENV).code, 0)
        self.assertTrue(os.path.isdir(old), "a warm start removed an old version")
        self.assertEqual(code_of(run(keeper, env=NODE_ENV)), "code=v3")
        self.assertTrue(os.path.isdir(old) and os.path.isdir(folder), "--keep-old-versions removed a folder")
        os.remove(os.path.join(folder, "lib.js"))
        self.assertEqual(code_of(run(exe, env=NODE_ENV)), "code=v2")
        self.assertEqual(sorted(os.listdir(apps)), [os.path.basename(folder)])


if __name__ == "__main__":
    unittest.main()
