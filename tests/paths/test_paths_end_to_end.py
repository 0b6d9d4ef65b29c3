"""Path templates end to end: packed launchers whose spec decides where the
application is unpacked, what a spec that cannot be expanded reports, and the
environment variables that carry the values of one run to the child."""
import os
import re
import shutil
import signal
import sys
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import (build_launcher, demo_app, fresh_dir, local_appdata, make_payload, parse_demo,  # noqa: E402
                          processes_naming, run, tree, windows_path, wine_prefix, write_file)

RUN_VARIABLES = ("TOLVEN_ONEFILE_START", "TOLVEN_ONEFILE_TIME_US", "TOLVEN_ONEFILE_RANDOM")
STALE = {"TOLVEN_ONEFILE_START": "1", "TOLVEN_ONEFILE_TIME_US": "000002", "TOLVEN_ONEFILE_RANDOM": "stale-value",
         "TOLVEN_ONEFILE_PARENT": "12345"}


def user_folder():
    """Unix path of the Wine user's profile folder."""
    return os.path.dirname(os.path.dirname(local_appdata()))


def unique(name):
    """A name no other run uses, for targets outside the test's own folder."""
    return f"paths-e2e-{name}-{uuid.uuid4().hex[:12]}"


class Expansion(unittest.TestCase):
    def launcher(self, name, spec, **options):
        folder = fresh_dir(name)
        return folder, build_launcher(os.path.join(folder, "launcher.exe"), spec=spec, **options)

    def start(self, exe, **options):
        result = run(exe, **options)
        self.assertEqual((result.code, result.stderr), (0, b""), result.stdout)
        return result, parse_demo(result.stdout)

    def outside(self, *parts):
        """A target outside the test's folder, removed when the test ends."""
        path = os.path.join(*parts)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def test_the_application_is_unpacked_where_the_spec_says(self):
        temp_name, cache_name = unique("temp"), unique("cache")
        # (name, spec, launcher options, run options, Unix target for folder)
        rows = [
            ("texts", "{PROGRAM_DIR}\\t\\{COMPANY}\\{product}\\{VERSION}",
             {"company": "Acme Tools", "product": "Widget", "version": "1.2.3.4"}, {},
             lambda folder: os.path.join(folder, "t", "Acme Tools", "Widget", "1.2.3.4")),
            ("temp", "{TEMP}\\" + temp_name + "\\x", {}, {},
             lambda folder: self.outside(user_folder(), "Temp", temp_name) + "/x"),
            ("cache", "{CACHE_DIR}\\" + cache_name + "\\Runtime\\3.8.1", {}, {},
             lambda folder: self.outside(local_appdata(), cache_name) + "/Runtime/3.8.1"),
            # A relative spec is taken from the launcher's current directory.
            ("relative", "rel\\{VERSION}", {"version": "2.0.0.1", "extra": ("--relative-spec",)}, {"cwd": "elsewhere"},
             lambda folder: os.path.join(folder, "elsewhere", "rel", "2.0.0.1")),
        ]
        expected_tree = tree(demo_app())
        for name, spec, build_options, run_options, target_of in rows:
            with self.subTest(spec=spec):
                folder, exe = self.launcher(name, spec, **build_options)
                if "cwd" in run_options:
                    run_options = {"cwd": os.path.join(folder, run_options["cwd"])}
                    os.makedirs(run_options["cwd"])
                target = target_of(folder)
                _, report = self.start(exe, **run_options)
                self.assertEqual(tree(target), expected_tree)
                if target.startswith(folder):
                    self.assertEqual(report.exe, windows_path(os.path.join(target, "demo.exe")))
                else:  # in the Wine prefix, on drive C:
                    relative = os.path.relpath(target, os.path.join(user_folder(), "..", "..")).replace("/", "\\")
                    self.assertEqual(report.exe.lower(), ("C:\\" + relative + "\\demo.exe").lower())

    def test_a_temp_folder_in_a_drive_root_stays_in_the_root(self):
        # C: without its backslash would be the current directory of drive C,
        # here a folder on C:, and the application would be unpacked there.
        name = unique("drive-root")
        drive_c = os.path.join(wine_prefix(), "drive_c")
        target = self.outside(drive_c, name)
        cwd = self.outside(drive_c, unique("cwd"))
        os.makedirs(cwd)
        _, exe = self.launcher("drive-root", "{TEMP}" + name)
        _, report = self.start(exe, env={"TMP": "C:\\", "TEMP": "C:\\"}, cwd="C:\\" + os.path.basename(cwd))
        self.assertEqual(report.exe.lower(), ("C:\\" + name + "\\demo.exe").lower())
        self.assertEqual(tree(target), tree(demo_app()))
        self.assertEqual(os.listdir(cwd), [])

    def test_a_spec_that_cannot_be_expanded_is_reported_as_built_in(self):
        for name, spec in (("unknown", "{PROGRAM_DIR}\\{USER}\\x"), ("empty-name", "{PROGRAM_DIR}\\a{}")):
            with self.subTest(spec=spec):
                # The packer refuses such a spec; --unchecked embeds it.
                folder, exe = self.launcher(name, spec, extra=("--unchecked",))
                result = run(exe)
                self.assertEqual(result.code, 3)
                self.assertEqual(result.stderr, b"Error, couldn't runtime expand spec '" + spec.encode() + b"'.\r\n")
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(folder), ["launcher.exe"])

    def test_inherited_run_values_never_reach_the_child(self):
        cache_name = unique("inherit")
        target = self.outside(local_appdata(), cache_name)
        _, exe = self.launcher("inherit", "{CACHE_DIR}\\" + cache_name + "\\Brisvane\\Runtime\\Quintell\\3.8.1")
        result, report = self.start(exe, env=STALE)
        for variable in RUN_VARIABLES:
            self.assertIsNone(report.env[variable], variable)
        self.assertEqual(report.env["TOLVEN_ONEFILE_PARENT"], str(result.pid))
        self.assertTrue(os.path.isdir(target))

    def test_the_child_sees_the_values_the_path_was_made_of(self):
        folder, exe = self.launcher("values", "{PROGRAM_DIR}\\v\\{RANDOM}\\{TIME}\\{TIME_US}\\{PID}\\{random}")
        result, report = self.start(exe, env=STALE)
        parts = report.exe.split("\\")
        self.assertEqual(parts[-8:-6], ["values", "v"])
        random, time, time_us, pid, random_again, program = parts[-6:]
        self.assertEqual(program, "demo.exe")
        self.assertRegex(random, r"^[A-Za-z0-9_-]{11}$")
        self.assertRegex(time, r"^[0-9]+$")
        self.assertRegex(time_us, r"^[0-9]{6}$")
        self.assertEqual(random_again, random)
        self.assertEqual(pid, str(result.pid))
        self.assertEqual(
            [report.env[v] for v in ("TOLVEN_ONEFILE_RANDOM", "TOLVEN_ONEFILE_START", "TOLVEN_ONEFILE_TIME_US",
                                     "TOLVEN_ONEFILE_PARENT")],
            [random, time, time_us, pid])
        # Such a folder is never used again: the start removes what it made,
        # "v" included, once the child has ended.
        self.assertEqual(os.listdir(folder), ["launcher.exe"])

    def test_a_per_run_spec_ending_in_backslashes_leaves_nothing(self):
        # The folder "pr\\{PID}\\" names is "pr\\{PID}": the start removes it.
        for spec in ("{PROGRAM_DIR}\\pr\\{PID}\\", "{PROGRAM_DIR}\\pr\\{PID}\\\\"):
            with self.subTest(spec=spec):
                folder, exe = self.launcher("trailing-" + str(spec.count("\\")), spec)
                result, report = self.start(exe)
                self.assertEqual(report.exe, windows_path(os.path.join(folder, "pr", str(result.pid), "demo.exe")))
                self.assertEqual(os.listdir(folder), ["launcher.exe"])

    def test_a_per_run_folder_keeps_what_another_start_put_above_it(self):
        # "v" is made by this start, but another one (here: the child, as a
        # stand-in) has put something into it: only this start's own tree goes.
        folder, exe = self.launcher("shared-parent", "{PROGRAM_DIR}\\v\\{PID}")
        other = os.path.join(folder, "v", "other start.txt")
        result, report = self.start(exe, args=["--write", windows_path(other), "mine"])
        self.assertEqual(report.exe, windows_path(os.path.join(folder, "v", str(result.pid), "demo.exe")))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "v"))), ["other start.txt"])

    def test_a_per_run_start_that_never_reaches_its_child_leaves_no_folder(self):
        # Nobody uses such a folder again: a start that fails or is
        # interrupted before its child used to leave its part of the tree.
        with open(os.path.join(demo_app(), "demo.exe"), "rb") as f:
            demo = f.read()
        big = {"name": "big.bin", "content": bytes(256 << 20)}  # long enough to interrupt
        rows = [
            # (name, entries, runtime, environment, interrupt, exit code, start of standard error)
            ("launch-fails", [{"name": "notes.txt", "content": b"no program\r\n" * 50}, big], None, {}, False,
             2, b"Error, couldn't launch child ([Error 193] "),
            ("disk-full", [{"name": "demo.exe", "content": demo}, big], os.environ["ONEFILE_SEAM_RUNTIME"],
             {"ONEFILE_FAULT": "WriteFile:3:112"}, False, 2, b"Error, couldn't unpack file to target path. ([Error 112] "),
            ("ctrl-c", [{"name": "demo.exe", "content": demo}, big], None, {}, True, 0xC000013A, b""),
        ]
        for name, entries, runtime, env, interrupt, code, stderr in rows:
            with self.subTest(name):
                folder = fresh_dir(name)
                payload = write_file(os.path.join(folder, "payload"), make_payload(entries))
                exe = build_launcher(os.path.join(folder, "launcher.exe"), payload=payload,
                                     spec="{PROGRAM_DIR}\\v\\{PID}", runtime=runtime)
                marker = "per-run-start-" + uuid.uuid4().hex
                results = []
                starting = threading.Thread(target=lambda: results.append(run(exe, [marker], env=env)))
                starting.start()
                if interrupt:
                    # Once the big file is being written, as Ctrl-C in its console would.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and not any(
                            ".tmp" in n for _, _, names in os.walk(os.path.join(folder, "v")) for n in names):
                        time.sleep(0.002)
                    for pid in processes_naming(marker):
                        os.kill(pid, signal.SIGINT)
                starting.join()
                result = results[0]
                self.assertEqual(result.code, code, result)
                self.assertTrue(result.stderr.startswith(stderr), result.stderr)
                self.assertEqual(sorted(os.listdir(folder)), ["launcher.exe", "payload"])

    def test_the_per_run_removal_never_follows_a_link(self):
        """Links that appear in a per-run tree while the child runs are
        removed as links or left, and what they point to stays as it was.
        Under Wine a link to a file reads as that file and every delete by
        name or handle reaches its target, and RemoveDirectoryW on a link to
        an empty folder removes that folder; no call removes a folder link
        itself, so those stay, and with them the tree they are in."""
        folder, exe = self.launcher("links", "{PROGRAM_DIR}\\pr\\{PID}")
        outside = os.path.join(folder, "outside")
        os.makedirs(os.path.join(outside, "full"))
        os.makedirs(os.path.join(outside, "empty"))
        write_file(os.path.join(outside, "secret.txt"), b"keep me")
        write_file(os.path.join(outside, "full", "inner.txt"), b"keep me too")
        started = os.path.join(folder, "child started")
        results = []
        starting = threading.Thread(target=lambda: results.append(
            run(exe, ["--write", windows_path(started), "x", "--sleep", "3000"])))
        starting.start()
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.01)
        (pid,) = os.listdir(os.path.join(folder, "pr"))
        run_tree = os.path.join(folder, "pr", pid)
        links = {  # name in the tree: (what it points to, whether the removal can take it)
            "file link": (os.path.join(outside, "secret.txt"), True),
            "data/deep file link.txt": (os.path.join(outside, "secret.txt"), True),
            # Under Wine a listing does not show a link to nothing.
            "missing link": (os.path.join(outside, "nothing"), False),
            "folder link": (os.path.join(outside, "full"), False),
            "empty folder link": (os.path.join(outside, "empty"), False),
        }
        for name, (target, _) in links.items():
            os.symlink(target, os.path.join(run_tree, name))
        write_file(os.path.join(run_tree, "read-only.txt"), b"r")
        os.chmod(os.path.join(run_tree, "read-only.txt"), 0o444)
        starting.join()
        self.assertEqual((results[0].code, results[0].stderr), (0, b""), results[0].stdout)
        self.assertEqual(tree(outside), {"secret.txt": b"keep me", "full/inner.txt": b"keep me too"})
        self.assertTrue(os.path.isdir(os.path.join(outside, "empty")))
        left = sorted(os.path.relpath(os.path.join(root, n), run_tree)
                      for root, dirs, files in os.walk(run_tree) for n in dirs + files)
        self.assertEqual(left, sorted(name for name, (_, removable) in links.items() if not removable))

    def test_a_folder_value_that_is_not_absolute_is_refused(self):
        # TMP=rel would put a {TEMP} spec below the current directory, which
        # the packer refuses for a spec written relative.
        spec = "{TEMP}\\" + unique("rel")
        folder, exe = self.launcher("relative-temp", spec)
        cwd = os.path.join(folder, "cwd")
        os.makedirs(cwd)
        result = run(exe, env={"TMP": "rel", "TEMP": "rel"}, cwd=cwd)
        self.assertEqual((result.code, result.stdout, result.stderr),
                         (3, b"", b"Error, couldn't runtime expand spec '" + spec.encode() + b"'.\r\n"))
        self.assertEqual(os.listdir(cwd), [])


if __name__ == "__main__":
    unittest.main()
