#!/usr/bin/env python3
"""What the packer refuses before it does any work, and how: one table of
inputs that would give a launcher failing on the user's machine or would
touch the user's files, each with its exit code, its words, no output and
its inputs unchanged. Then --exclude and the dry run on one small tree; the
default target directory, end to end under Wine; and runs interrupted by a
real SIGINT or SIGTERM, which must leave no temporary file anywhere."""
import json
import os
import shutil
import signal
import struct
import subprocess
import time
import unittest
import zlib

from onefile_test import build_launcher, demo_app, local_appdata, parse_demo, run, windows_path
from packer_support import env, listed_entries, packer, pseudo_random, tiny_pe, work_dir, write_tree

WORK = work_dir()


def snapshot(root):
    """{relative path: (bytes or link target, mtime in ns)} of everything under root."""
    result = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                content = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                content = "folder"
            else:
                with open(path, "rb") as f:
                    content = f.read()
            result[os.path.relpath(path, root)] = (content, st.st_mtime_ns)
    return result


def link(target):
    return lambda root, name: os.symlink(target, os.path.join(root, name))


def case_folder(name):
    case = os.path.join(WORK, "cases", name)
    shutil.rmtree(case, ignore_errors=True)
    app, out, tmp = (os.path.join(case, part) for part in ("app", "out", "tmp"))
    write_tree(app, {"main.exe": tiny_pe(), "data/notes.txt": b"notes"})
    os.makedirs(out)
    os.makedirs(tmp)
    write_tree(case, {"icon.png": b"\x89PNG not really", "garbage.bin": b"not a payload at all",
                      "wide.png": png(801, 10), "small.png": png(4, 4),
                      "broken.png": b"\x89PNG\r\n\x1a\n damaged"})
    return case, app, out, tmp


def png(width, height):
    """An RGBA PNG of width x height grey pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80\x80\x80\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def build_args(case, app, out, *extra):
    return ["build", "--app", app, "--main", "main.exe", "--out", os.path.join(out, "Tool.exe"), *extra]


LONG = "n" * 242 + ".txt"

# name, files to add to app (name: bytes, or a function(root, name)), command
# (from case, app, out), exit code, words that must all appear in stderr.
REFUSALS = [
    ("out is the main program", {}, lambda c, a, o: ["build", "--app", a, "--main", "main.exe", "--out",
                                                     os.path.join(a, "main.exe")], 2,
     ["is the --main input", "overwrite its own input"]),
    ("payload out onto the main program", {}, lambda c, a, o: ["payload", "--app", a, "--main", "main.exe",
                                                               "--out", os.path.join(a, "main.exe")], 2,
     ["is the --main input"]),
    ("out is the icon", {}, lambda c, a, o: ["build", "--app", a, "--main", "main.exe", "--icon",
                                             os.path.join(c, "icon.png"), "--out", os.path.join(c, "icon.png")], 2,
     ["is the --icon input"]),
    ("out inside the application", {}, lambda c, a, o: ["build", "--app", a, "--main", "main.exe", "--out",
                                                        os.path.join(a, "data", "Tool.exe")], 2,
     ["lies inside the application folder", "--exclude 'data/Tool.exe'"]),
    ("out in a missing folder", {}, lambda c, a, o: build_args(c, a, os.path.join(o, "nowhere")), 2,
     ["the folder of --out", "does not exist"]),
    ("device names", {n: b"x" for n in ("NUL", "CON", "aux.dat", "COM1", "LPT9.log", "con.txt", "Com\u00b9.txt",
                                        "data/lpt\u00b3", "data/Prn.Tar.Gz")},
     build_args, 1, ["device name NUL", "'CON'", "'aux.dat'", "'COM1'", "'LPT9.log'", "'con.txt'",
                     "'Com\u00b9.txt'", "'data/lpt\u00b3'", "'data/Prn.Tar.Gz'"]),
    ("case beyond ASCII", {"\u00c4.txt": b"1", "\u00e4.txt": b"2"}, build_args, 1,
     ["names differ only in letter case: '\u00c4.txt' and '\u00e4.txt'"]),
    ("name without room for the temporary suffix", {"data/" + LONG: b"x"}, build_args, 1,
     ["file name of 246 UTF-16 units", "\".tmp4294967295\"", "'data/nnnn"]),
    # The launcher would take them for killed launchers' leftovers of x and
    # data/notes.txt and remove them before it writes those.
    ("names of the launcher's temporary files", {"x": b"1", "X.tmp5": b"2", "data/notes.txt.TMP4294967295": b"3"},
     build_args, 1, ["file 'X.tmp5' is named as the launcher names its temporary file of 'x'",
                     "file 'data\\notes.txt.TMP4294967295' is named as the launcher names its temporary file of "
                     "'data\\notes.txt'", "rename it"]),
    ("three symbolic links", {"l1": link("main.exe"), "data/l2": link("/tmp"), "data/l3": link("x")}, build_args, 1,
     ["'l1' -> main.exe", "'data/l2' -> /tmp", "'data/l3' -> x"]),
    ("control characters in names", {"bad\x01name.txt": b"", "new\nline.txt": b""}, build_args, 1,
     ["'bad\\x01name.txt'", "'new\\nline.txt'"]),
    ("empty main program", {"main.exe": b""}, build_args, 1, ["cannot be started by Windows", "empty"]),
    ("text as main program", {"main.exe": b"echo hello\n"}, build_args, 1, ["does not begin with \"MZ\""]),
    ("DLL as main program", {"main.exe": tiny_pe(characteristics=0x2022)}, build_args, 1, ["is a DLL"]),
    ("main program left out", {}, lambda c, a, o: build_args(c, a, o, "--exclude", "*.exe"), 1,
     ["the main program 'main.exe' is left out by --exclude '*.exe'"]),
    ("main program folder left out", {"bin/run.exe": tiny_pe()},
     lambda c, a, o: ["build", "--app", a, "--main", "bin/run.exe", "--exclude", "bin", "--out",
                      os.path.join(o, "Tool.exe")], 1,
     ["the main program 'bin/run.exe' is left out by --exclude 'bin'"]),
    ("not a payload", {}, lambda c, a, o: ["build", "--payload", os.path.join(c, "garbage.bin"), "--out",
                                           os.path.join(o, "Tool.exe")], 1,
     ["is not a payload the launcher can start"]),
    ("version with leading zeros", {}, lambda c, a, o: build_args(c, a, o, "--version", "0000001.2.3.4"), 2,
     ["--version must be 1 to 4 numbers", "'0000001.2.3.4'"]),
    ("version of five parts", {}, lambda c, a, o: build_args(c, a, o, "--version", "1.2.3.4.5"), 2, ["--version"]),
    ("missing exclude file", {}, lambda c, a, o: build_args(c, a, o, "--exclude-from", os.path.join(c, "none")), 2,
     ["cannot open the exclude file"]),
    ("splash that is no PNG", {}, lambda c, a, o: build_args(c, a, o, "--splash", os.path.join(c, "garbage.bin")), 1,
     ["--splash", "garbage.bin' is not a PNG file"]),
    ("splash PNG that does not decode", {}, lambda c, a, o: build_args(c, a, o, "--splash",
                                                                       os.path.join(c, "broken.png")), 1,
     ["--splash", "broken.png' cannot be decoded", "save it again"]),
    ("missing splash", {}, lambda c, a, o: build_args(c, a, o, "--splash", os.path.join(c, "none.png")), 1,
     ["--splash", "none.png' cannot be read"]),
    ("splash larger than the window shows", {}, lambda c, a, o: build_args(c, a, o, "--splash",
                                                                           os.path.join(c, "wide.png")), 1,
     ["wide.png' is 801 x 10 pixels, more than the 800 x 600", "scale it down"]),
    ("splash without the progress window", {}, lambda c, a, o: build_args(c, a, o, "--no-progress", "--splash",
                                                                          os.path.join(c, "small.png")), 2,
     ["--no-progress turns off", "leave out one of the two"]),
    ("splash on a console launcher", {}, lambda c, a, o: build_args(c, a, o, "--subsystem", "console", "--splash",
                                                                    os.path.join(c, "small.png")), 2,
     ["shown only by a windowed launcher", "console (--subsystem)"]),
    ("launcher named after a device", {},
     lambda c, a, o: ["build", "--app", a, "--main", "main.exe", "--out", os.path.join(o, "con.exe")], 2,
     ["--out", "con.exe' names the device CON: Windows opens the device"]),
    ("launcher named after a device, any case", {},
     lambda c, a, o: ["build", "--app", a, "--main", "main.exe", "--out", os.path.join(o, "Nul.Exe")], 2,
     ["names the device NUL"]),
    ("a mark of use in the application", {"onefile-in-use.lock": b"mine"}, build_args, 1,
     ["holds a file 'onefile-in-use.lock' at its top level"]),
]

# spec, words (the fault and its position)
SPECS = [
    ("{CACHE_DIR", ["at position 1", "never closed"]),
    ("", ["the spec is empty"]),
    ("{CACHE_DIR}\\{NOPE}\\x", ["at position 13", "unknown placeholder '{NOPE}'"]),
    ("{CACHE_DIR}\\a}b", ["at position 14", "'}' that closes no placeholder"]),
    ("{CACHE_DIR}\\{ABC{HOME}", ["at position 17", "'{' inside the placeholder"]),
    ("{CACHE_DIR}\\a|b", ["at position 14", "does not allow"]),
    ("{CACHE_DIR}\\aux\\x", ["at position 13", "device name AUX"]),
    ("rel\\x", ["a relative spec", "--relative-spec"]),
    ("{CACHE_DIR}\\" + "a\\" * 2050, ["more than the launcher's path buffer of 4095 units"]),
]


class Refusals(unittest.TestCase):
    def test_refusal_table(self):
        rows = list(REFUSALS) + [("spec " + spec[:20], {}, (lambda s: lambda c, a, o: build_args(c, a, o, "--spec", s))(spec),
                                  2, words) for spec, words in SPECS]
        for name, files, command, code, words in rows:
            with self.subTest(name):
                case, app, out, tmp = case_folder(name.replace(" ", "-"))
                for rel, content in files.items():
                    if callable(content):
                        content(app, rel)
                    else:
                        write_tree(app, {rel: content})
                before = snapshot(case)
                got, stdout, err = packer(*command(case, app, out), environment=dict(os.environ, TMPDIR=tmp))
                self.assertEqual(got, code, err)
                for word in words:
                    self.assertIn(word, err)
                self.assertNotIn("\x01", err)
                self.assertEqual(stdout, "")
                self.assertEqual(snapshot(case), before)  # nothing written, nothing touched

    def test_names_the_launcher_never_takes_for_its_temporary_files_pack(self):
        rows = [
            ("past 32 bits", {"x": b"1", "x.tmp4294967296": b"2"}),
            ("11 digits", {"x": b"1", "x.tmp00000000005": b"2"}),
            ("no digits", {"x": b"1", "x.tmp": b"2"}),
            ("more after the digits", {"x": b"1", "x.tmp5.old": b"2"}),
            ("another folder", {"x": b"1", "data/x.tmp5": b"2"}),
            # The launcher folds ASCII letters only when it reads the name.
            ("case beyond ASCII", {"\u00c4": b"1", "\u00e4.tmp5": b"2"}),
        ]
        for name, files in rows:
            with self.subTest(name):
                case, app, out, tmp = case_folder("temporary-like-" + name.replace(" ", "-"))
                write_tree(app, files)
                got, _, err = packer(*build_args(case, app, out, "--dry-run"),
                                     environment=dict(os.environ, TMPDIR=tmp))
                self.assertEqual(got, 0, err)

    def test_letter_case_beyond_ascii_without_the_hosts_locales(self):
        # The refusal must not depend on which locales the packing machine
        # has: with none installed (an empty folder mounted over them in a
        # mount namespace of its own) it still holds.
        hide = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /usr/lib/locale && exec "$@"', "sh"]
        if subprocess.run(hide + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here (needs root): cannot hide the locales")
        case, app, out, tmp = case_folder("no-locales")
        write_tree(app, {"\u00c4.txt": b"1", "\u00e4.txt": b"2", "\u0434.txt": b"3", "\u0414.txt": b"4"})
        done = subprocess.run(hide + [env("ONEFILE_PACKER")] + build_args(case, app, out), capture_output=True,
                              env=dict(os.environ, TMPDIR=tmp))
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 1, err)
        self.assertIn("names differ only in letter case: '\u00c4.txt' and '\u00e4.txt'", err)
        self.assertIn("names differ only in letter case: '\u0414.txt' and '\u0434.txt'", err)

    def test_every_refusal_of_one_run_is_named(self):
        case, app, out, tmp = case_folder("all-at-once")
        write_tree(app, {"con.txt": b"", "a/\u00c4": b"", "a/\u00e4": b""})
        os.symlink("main.exe", os.path.join(app, "link"))
        code, _, err = packer(*build_args(case, app, out, "--spec", "{CACHE_DIR", "--version", "01"))
        self.assertEqual(code, 2, err)
        errors = [line for line in err.splitlines() if line.startswith("packer: error: ")]
        self.assertEqual(len(errors), 5, err)  # version, spec, then the tree
        for word in ("--version", "--spec", "'con.txt'", "'link'", "'a\\\u00c4'"):
            self.assertTrue(any(word in line for line in errors), (word, err))

    def test_findings_of_the_options_and_of_the_tree_keep_their_order(self):
        # A warning and a refusal from each side: the error output names the
        # options' warnings and refusals before the tree's, the dry run every
        # warning after the plan and every refusal before it.
        case, app, out, _ = case_folder("findings-order")
        write_tree(app, {"main.exe": tiny_pe(machine=0xAA64)})
        os.symlink("main.exe", os.path.join(app, "link"))
        args = ["build", "--app", app, "--main", "main.exe", "--out", os.path.join(out, "Tool"), "--version", "01"]
        out_warning, version, arm, link = "--out '", "--version must be", "built for ARM64", "symbolic link"
        code, _, err = packer(*args)
        self.assertEqual(code, 2, err)
        self.assertEqual([(line.split(": ")[1], word) for line in err.splitlines()
                          for word in (out_warning, version, arm, link) if word in line],
                         [("warning", out_warning), ("error", version), ("warning", arm), ("error", link)], err)
        code, dry, err = packer(*args, "--dry-run")
        self.assertEqual(code, 2, err)
        self.assertEqual([(line.split(": ")[0], word) for line in dry.splitlines()
                          for word in (out_warning, version, arm, link) if word in line],
                         [("refused", version), ("refused", link), ("warning", out_warning), ("warning", arm)], dry)
        self.assertEqual(dry.splitlines()[-1], "dry run: 2 refusals, the build would exit with 2")
        code, report, err = packer(*args, "--dry-run", "--json")
        report = json.loads(report)
        self.assertEqual([[word in message for word in (out_warning, arm)] for message in report["warnings"]],
                         [[True, False], [False, True]], report["warnings"])
        self.assertEqual([(r["exit_code"], version in r["message"], link in r["message"]) for r in report["refusals"]],
                         [(2, True, False), (1, False, True)], report["refusals"])
        self.assertEqual((code, report["exit_code"]), (2, 2))


class ExcludeAndDryRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = os.path.join(WORK, "tree", "app")
        write_tree(cls.app, {"main.exe": tiny_pe(), "keep/a.txt": b"aaa", "keep/b.log": b"log",
                             "build/obj/x.o": b"o", "build/y.o": b"o", "deep/er/two.log": b"2", "z.pdb": b"p",
                             "Tool.exe": b"the previous launcher"})
        cls.patterns = os.path.join(WORK, "tree", "patterns.txt")
        with open(cls.patterns, "w") as f:
            f.write("# build products\n\n*.pdb\r\nTool.exe\n")
        cls.args = ["--app", cls.app, "--main", "main.exe", "--out", os.path.join(cls.app, "Tool.exe"),
                    "--exclude", "build", "--exclude", "**\\*.log", "--exclude-from", cls.patterns, "--level", "1"]

    def test_dry_run_shows_what_would_be_packed_and_writes_nothing(self):
        before = snapshot(os.path.dirname(self.app))
        code, out, err = packer("build", "--dry-run", *self.args)
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertIn("would pack: 2 files, %d bytes, from '%s'" % (len(tiny_pe()) + 3, self.app), lines)
        self.assertIn("left out by --exclude: 6 files", lines)
        # deep/er held only a log: neither it nor deep is made at the target.
        self.assertIn("left out as empty: 2 folders (a payload holds files only)", lines)
        table = lines.index("        size  name (payload order)")
        self.assertEqual([line.split() for line in lines[table + 1:table + 3]],
                         [[str(len(tiny_pe())), "main.exe"], ["3", "keep\\a.txt"]])
        target = next(line for line in lines if line.startswith("target directory: "))
        self.assertRegex(target, r"^target directory: \{CACHE_DIR\}\\onefile\\Tool-[0-9a-f]{8}\\0\.0\.0\.0-########$")
        self.assertIn("  on the user's machine: %LOCALAPPDATA%" + target[len("target directory: {CACHE_DIR}"):],
                      lines)
        self.assertEqual(lines[-1], "dry run: the build would go ahead")
        self.assertEqual(snapshot(os.path.dirname(self.app)), before)

        code, out, err = packer("build", "--dry-run", "--json", *self.args)
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertEqual(report["files"], [{"name": "main.exe", "size": len(tiny_pe())},
                                           {"name": "keep\\a.txt", "size": 3}])
        self.assertEqual((report["file_count"], report["excluded_files"], report["empty_folders"], report["refusals"],
                          report["exit_code"]), (2, 6, 2, [], 0))
        self.assertEqual(report["target_directory"]["spec"], target[len("target directory: "):])
        self.assertTrue(report["target_directory"]["same_every_start"])
        self.assertEqual(snapshot(os.path.dirname(self.app)), before)

    def test_dry_run_names_every_refusal(self):
        code, out, err = packer("build", "--dry-run", "--json", "--app", self.app, "--main", "main.exe", "--out",
                                os.path.join(self.app, "Tool.exe"), "--spec", "{NOPE}", "--version", "1.2")
        self.assertEqual(code, 2, err)
        report = json.loads(out)
        messages = [r["message"] for r in report["refusals"]]
        self.assertEqual([r["exit_code"] for r in report["refusals"]], [2, 2], messages)
        self.assertIn("lies inside the application folder", messages[0])
        self.assertIn("unknown placeholder '{NOPE}'", messages[1])
        self.assertEqual(report["exit_code"], 2)
        self.assertEqual(report["excluded_files"], 0)
        self.assertEqual(len(report["files"]), 8)

    def test_a_folder_pattern_leaves_out_folders_only(self):
        case, app, out, _ = case_folder("folder-pattern")
        write_tree(app, {"cache": b"a file named like a folder", "logs/a.txt": b"a", "logs/b/c.txt": b"c"})
        code, listing, err = packer(*build_args(case, app, out, "--dry-run", "--json", "--exclude", "cache/**",
                                                "--exclude", "logs/**"))
        self.assertEqual(code, 0, err)
        report = json.loads(listing)
        self.assertEqual([f["name"] for f in report["files"]], ["main.exe", "cache", "data\\notes.txt"])
        self.assertEqual(report["excluded_files"], 2)

    def test_patterns_that_match_nothing_are_named(self):
        patterns = os.path.join(WORK, "tree", "blank-patterns.txt")
        with open(patterns, "w") as f:
            f.write("keep/*.log \n*.o\nobj\n")
        code, out, err = packer("payload", "--app", self.app, "--main", "main.exe", "--out",
                                os.path.join(WORK, "unmatched.payload"), "--exclude", "./keep/**", "--exclude",
                                "/build/**", "--exclude", "nothing", "--exclude-from", patterns)
        self.assertEqual(code, 0, err)
        # '*.o' and 'obj' match inside the folder that '/build/**' leaves out.
        self.assertEqual([line for line in err.splitlines() if line.startswith("packer: warning: ")], [
            "packer: warning: --exclude './keep/**' matches nothing in the application folder"
            " (paths are matched as 'bin/app.pdb', without './'; write 'keep/**')",
            "packer: warning: --exclude 'nothing' matches nothing in the application folder",
            "packer: warning: --exclude 'keep/*.log ' matches nothing in the application folder"
            " (it begins or ends with a blank, which is part of the pattern)"])
        self.assertIn("packer: 2 files left out by --exclude", err.splitlines())

    def test_a_temporary_folder_with_quotes_in_its_name(self):
        # windres hands its script to the preprocessor through a shell.
        case, app, out, _ = case_folder("quoted-tmp")
        tmp = os.path.join(case, "Ann's \"tmp\" $HOME")
        os.makedirs(tmp)
        code, _, err = packer(*build_args(case, app, out, "--level", "1"), environment=dict(os.environ, TMPDIR=tmp))
        self.assertEqual(code, 0, err)
        self.assertEqual(os.listdir(tmp), [])

    def test_build_leaves_out_what_is_excluded(self):
        out = os.path.join(self.app, "Tool.exe")
        code, _, err = packer("build", *self.args, "--spec", "{PROGRAM_DIR}\\x")
        self.assertEqual(code, 0, err)
        self.assertIn("6 files left out by --exclude; 2 folders without a file to pack left out (a payload holds "
                      "files only, so the launcher makes no empty folder)", err)
        code, listing, err = packer("list", out)
        self.assertEqual(code, 0, err)
        self.assertEqual([name for _, _, _, name in listed_entries(listing)], ["main.exe", "keep\\a.txt"])

    def test_a_mistyped_main_program_is_refused_first_and_no_file_stands_in(self):
        # The folder holds another program that sorts first: it must not be
        # read as the main program, nor listed as if it were one.
        app = os.path.join(WORK, "mistyped-app")
        write_tree(app, {"aaa.exe": tiny_pe(), "main.exe": tiny_pe()})
        code, out, err = packer("build", "--dry-run", "--app", app, "--main", "mian.exe", "--out",
                                os.path.join(WORK, "aux.exe"))
        self.assertEqual(code, 2, err)
        lines = out.splitlines()
        self.assertEqual(lines[1:3], [
            "refused: --out '" + os.path.join(WORK, "aux.exe") + "' names the device AUX: Windows opens the device, "
            "not a file of that name, whatever its extension; choose another file name",
            "refused: main program not found: '" + os.path.join(app, "mian.exe") + "'"])
        self.assertIn("        size  name (no main program: refused above)", lines)
        self.assertIn("launcher: windows launcher (main program not read);", out)
        code, out, err = packer("build", "--dry-run", "--app", app, "--main", "main.exe", "--out",
                                os.path.join(WORK, "Tool"))
        self.assertEqual(code, 0, err)
        self.assertIn("warning: --out '" + os.path.join(WORK, "Tool") + "' does not end in .exe", out)

    def test_a_main_program_path_likely_too_long_to_start_is_warned_of(self):
        deep = os.path.join(WORK, "deep-app")
        rel = "/".join(["f" * 50] * 4) + "/main.exe"
        write_tree(deep, {rel: tiny_pe()})
        code, out, err = packer("build", "--dry-run", "--app", deep, "--main", rel, "--out",
                                os.path.join(WORK, "deep.exe"))
        self.assertEqual(code, 0, err)
        self.assertIn("warning: the main program's full path on the user's machine is likely to pass 259", out)
        self.assertIn("assuming C:\\Users\\<20 characters>\\AppData\\Local for %LOCALAPPDATA%", out)
        code, out, err = packer("build", "--dry-run", "--app", deep, "--main", rel, "--out",
                                os.path.join(WORK, "deep.exe"), "--spec", "C:\\a")
        self.assertNotIn("warning:", out)

    def test_a_main_program_for_another_machine_is_warned_of(self):
        app = os.path.join(WORK, "arm-app")
        write_tree(app, {"main.exe": tiny_pe(machine=0xAA64)})
        code, out, err = packer("build", "--dry-run", "--app", app, "--main", "main.exe", "--out",
                                os.path.join(WORK, "arm.exe"))
        self.assertEqual(code, 0, err)
        self.assertIn("warning: main program 'main.exe' is built for ARM64", out)

    def test_long_identity_texts_keep_the_default_folder_within_the_path_budget(self):
        # Each name is cut to 32 characters: the folder stays far from the
        # 259 units a program path may have, and a plain main program fits.
        code, out, err = packer("build", "--dry-run", "--json", *self.args, "--company", "C" * 100,
                                "--product", "P" * 100, "--version", "1.2.3-" + "b" * 26)
        self.assertEqual(code, 0, err)
        plan = json.loads(out)
        self.assertEqual(plan["target_directory"]["spec"],
                         "{CACHE_DIR}\\" + "C" * 32 + "\\" + "P" * 32 + "\\1.2.3-" + "b" * 26 + "-########")
        self.assertLessEqual(plan["target_directory"]["typical_units"], 151)
        self.assertEqual(plan["warnings"], [])

    def test_versions_of_one_to_four_parts(self):
        for given, four in (("7", "7.0.0.0"), ("1.2", "1.2.0.0"), ("1.0.3", "1.0.3.0"), ("0.65535.0.1", "0.65535.0.1")):
            with self.subTest(given):
                code, out, err = packer("build", "--dry-run", "--json", *self.args, "--version", given,
                                        "--company", "A<B>", "--product", "con")
                self.assertEqual(code, 0, err)
                self.assertEqual(json.loads(out)["target_directory"]["spec"],
                                 "{CACHE_DIR}\\A_B_\\con_\\" + four + "-########")


class SpecAgreesWithTheLauncher(unittest.TestCase):
    """The check and the launcher read a spec alike: what the check accepts
    unpacks where the description says; what it refuses the launcher fails
    on, or silently reads otherwise than it was written."""

    def verdict(self, spec):
        os.makedirs(os.path.join(WORK, "agree"), exist_ok=True)
        code, out, err = packer("build", "--dry-run", "--json", "--app", demo_app(), "--main", "demo.exe",
                                "--out", os.path.join(WORK, "agree", "launcher.exe"), "--spec", spec, "--product", "Tool",
                                "--version", "1", "--company", "Halvorn, LLC")
        self.assertIn(code, (0, 2), err)
        return json.loads(out)

    def start(self, name, spec):
        folder = os.path.join(WORK, "agree", name)
        shutil.rmtree(folder, ignore_errors=True)
        exe = build_launcher(os.path.join(folder, "launcher.exe"), spec=spec, product="Tool", version="1",
                             company="Halvorn, LLC", extra=("--unchecked",))
        return folder, run(exe)

    def test_accepted_specs_unpack_where_described(self):
        local = "C:\\users\\%s\\AppData\\Local" % os.path.basename(os.path.dirname(os.path.dirname(local_appdata())))
        for i, spec in enumerate(["{CACHE_DIR}\\agree-%d\\{product}\\{Version}" % os.getpid(),
                                  "{PROGRAM_DIR}\\c\\{COMPANY}", "{program_base}.d", "{PROGRAM_DIR}\\.\\x\\..\\y"]):
            with self.subTest(spec=spec):
                report = self.verdict(spec)
                self.assertEqual(report["refusals"], [])
                folder, result = self.start("ok-%d" % i, spec)
                self.assertEqual(result.code, 0, result.stderr)
                expected = report["target_directory"]["with_variables"].replace("%LOCALAPPDATA%", local)
                expected = expected.replace("<launcher's folder>", windows_path(folder))
                unpacked = parse_demo(result.stdout).exe.rsplit("\\", 1)[0]
                if "\\.\\" in expected:  # the launcher makes the folder a full path
                    expected = expected.replace("\\.\\x\\..", "")
                self.assertEqual(unpacked.lower(), expected.lower())
                if spec.startswith("{CACHE_DIR}"):
                    shutil.rmtree(os.path.join(local_appdata(), "agree-%d" % os.getpid()), ignore_errors=True)

    def test_refused_specs_fail_or_are_misread_by_the_launcher(self):
        rows = [
            # spec, the launcher's exit code, where it unpacks when it does (under the launcher's folder)
            ("{PROGRAM_DIR}\\{USER}", 3, None),
            ("{PROGRAM_DIR}\\{}", 3, None),
            ("{PROGRAM_DIR}\\" + "a" * 4100, 3, None),
            ("{PROGRAM_DIR}\\kept{dropped", 0, "kept"),
            ("{PROGRAM_DIR}\\x{ABC{COMPANY}", 0, "xHalvorn, LLC"),
        ]
        for i, (spec, code, unpacked) in enumerate(rows):
            with self.subTest(spec=spec[:40]):
                self.assertNotEqual(self.verdict(spec)["refusals"], [])
                folder, result = self.start("refused-%d" % i, spec)
                self.assertEqual(result.code, code, result.stderr)
                if unpacked is not None:
                    self.assertTrue(os.path.isfile(os.path.join(folder, unpacked, "demo.exe")), os.listdir(folder))


class DefaultTargetDirectory(unittest.TestCase):
    def unpacked_at(self, app, name):
        exe = build_launcher(os.path.join(WORK, "defaults", name, "Launcher.exe"), app=app)
        result = run(exe)
        self.assertEqual(result.code, 0, result.stdout)
        folder = parse_demo(result.stdout).exe.rsplit("\\", 1)[0]
        self.assertTrue(folder.lower().startswith("c:\\users\\"), folder)
        unix = os.path.join(local_appdata(), *folder.split("\\")[5:])
        self.addCleanup(shutil.rmtree, unix, True)
        return folder, unix

    def test_two_applications_never_share_a_folder_and_a_rebuild_gets_its_own(self):
        first, second = (os.path.join(WORK, "defaults", name) for name in ("first", "second"))
        for app in (first, second):
            shutil.rmtree(app, ignore_errors=True)
            shutil.copytree(demo_app(), app)
        write_tree(second, {"extra.txt": b"only in the second application"})
        folder_1, unix_1 = self.unpacked_at(first, "one")
        folder_2, unix_2 = self.unpacked_at(second, "two")
        self.assertNotEqual(folder_1.lower(), folder_2.lower())
        self.assertRegex(folder_1, r"\\onefile\\Launcher-[0-9a-f]{8}\\0\.0\.0\.0-[0-9a-f]{8}$")
        self.assertFalse(os.path.exists(os.path.join(unix_1, "extra.txt")))
        self.assertTrue(os.path.exists(os.path.join(unix_2, "extra.txt")))

        # The same payload built again shares its folder; changed code, same
        # files: a folder of its own beside the first, which it removes.
        self.assertEqual(self.unpacked_at(first, "one-again")[0], folder_1)
        changed = next(os.path.relpath(os.path.join(folder, name), first)
                       for folder, _, names in sorted(os.walk(first)) for name in sorted(names) if name != "demo.exe")
        with open(os.path.join(first, changed), "ab") as f:
            f.write(b" changed")
        folder_changed, unix_changed = self.unpacked_at(first, "one-changed")
        self.assertNotEqual(folder_changed, folder_1)
        self.assertEqual(folder_changed.rsplit("\\", 1)[0], folder_1.rsplit("\\", 1)[0])
        with open(os.path.join(first, changed), "rb") as a, open(os.path.join(unix_changed, changed), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertFalse(os.path.exists(unix_1), "the idle older build's folder stayed")


class Interrupted(unittest.TestCase):
    """A real signal to the packer's process while it works."""

    @classmethod
    def setUpClass(cls):
        cls.app = os.path.join(WORK, "big", "app")
        # Incompressible data at the highest level: seconds of work to interrupt.
        write_tree(cls.app, {"main.exe": tiny_pe(), "blob.bin": os.urandom(48 << 20)})

    def interrupt(self, command, ready, sig, environment=None):
        tmp = os.path.join(WORK, "signal-tmp", "%s-%d" % (command[0], sig))
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        environment = dict(environment or os.environ, TMPDIR=tmp)
        process = subprocess.Popen([env("ONEFILE_PACKER")] + command, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        deadline = time.monotonic() + 60
        while not ready(tmp) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIsNone(process.poll(), "the packer ended before it could be interrupted")
        self.assertTrue(ready(tmp), "the packer never reached the point to interrupt")
        time.sleep(0.2)
        process.send_signal(sig)
        _, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 128 + sig, err)
        self.assertEqual(os.listdir(tmp), [])
        return err

    def test_sigint_while_writing_a_payload_leaves_nothing_beside_out(self):
        out_dir = os.path.join(WORK, "big", "payload-out")
        os.makedirs(out_dir, exist_ok=True)
        out = os.path.join(out_dir, "app.payload")
        self.interrupt(["payload", "--app", self.app, "--main", "main.exe", "--out", out, "--level", "19"],
                       lambda tmp: any(n.startswith("app.payload.tmp") for n in os.listdir(out_dir)), signal.SIGINT)
        self.assertEqual(os.listdir(out_dir), [])

    def test_sigterm_while_compressing_for_a_build_removes_the_temporary_folder(self):
        out_dir = os.path.join(WORK, "big", "build-out")
        os.makedirs(out_dir, exist_ok=True)
        self.interrupt(["build", "--app", self.app, "--main", "main.exe", "--out", os.path.join(out_dir, "A.exe"),
                        "--level", "19"],
                       lambda tmp: any(f.startswith("payload.bin") for n in os.listdir(tmp) for f in os.listdir(os.path.join(tmp, n))),
                       signal.SIGTERM)
        self.assertEqual(os.listdir(out_dir), [])


if __name__ == "__main__":
    unittest.main()
