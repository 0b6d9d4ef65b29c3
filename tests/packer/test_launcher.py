#!/usr/bin/env python3
"""`packer build`, `list` and `verify` on launchers: a launcher around a small
console program runs under Wine and unpacks beside itself; verify accepts
the tree it left and names every kind of damage; list shows the constants
and resources; payloads given with --payload are embedded as they are;
rebuilds are byte-identical; a missing or unusable runtime template exits
with 3 and leaves nothing behind."""
import os
import shutil
import struct
import subprocess
import unittest

from onefile_test import tree
from packer_support import (ENTRY_LAST, env, listed_entries, listed_fields, make_payload, packer, parse_payload,
                            pseudo_random, stored_crc, tiny_pe, work_dir, write_tree, zstd_frame)

WORK = work_dir()

PROGRAM = r"""
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char **argv)
{
    char path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    char *slash = strrchr(path, '\\');
    if (n == 0 || slash == NULL)
        return 99;
    strcpy(slash + 1, "data\\greeting.txt");
    char text[256] = {0};
    FILE *f = fopen(path, "rb");
    if (f != NULL) {
        fread(text, 1, sizeof text - 1, f);
        fclose(f);
    }
    printf("greeting=%s\n", text);
    for (int i = 1; i < argc; i++)
        printf("arg%d=[%s]\n", i, argv[i]);
    return argc > 1 ? atoi(argv[1]) : 0;
}
"""

# Quotes, a backslash, a question mark, a digit after an escaped unit,
# non-ASCII and a surrogate pair: every way a wide literal can go wrong.
COMPANY = 'Zo\u00eb9 "Q" \\ ?? {x} \u65e5\u672c \U0001d11e'
PRODUCT = "Demo Tool"
VERSION = "1.2.3.4"
SPEC = "{PROGRAM_DIR}\\cache"


def compile_program(out):
    source = os.path.join(WORK, "tool.c")
    with open(source, "w") as f:
        f.write(PROGRAM)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", out, source], check=True)


def build(out, *args, environment=None):
    code, _, err = packer("build", "--out", out, *args, environment=environment)
    if code != 0:
        raise AssertionError("packer build failed (%d): %s" % (code, err))
    with open(out, "rb") as f:
        return f.read()


def app_args(app):
    return ["--app", app, "--main", "tool.exe", "--spec", SPEC, "--company", COMPANY, "--product", PRODUCT,
            "--version", VERSION, "--level", "3"]


def run_wine(exe, *args):
    done = subprocess.run([env("ONEFILE_WINE"), exe] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def embedded_payload(exe_bytes, listing, length):
    offset = int(listed_fields(listing)["payload_at"].split(",")[0].split()[1], 16)
    return exe_bytes[offset:offset + length]


class Launcher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = os.path.join(WORK, "app")
        write_tree(cls.app, {"data/greeting.txt": b"hello from the payload",
                             "lib/blob.bin": pseudo_random(200_000, 7),
                             "empty.txt": b""})
        compile_program(os.path.join(cls.app, "tool.exe"))
        folder = os.path.join(WORK, "launcher")
        os.makedirs(folder)
        cls.exe = os.path.join(folder, "Tool.exe")
        cls.exe_bytes = build(cls.exe, *app_args(cls.app))
        cls.cache = os.path.join(folder, "cache")
        # The first Wine process after the server starts hands its output
        # handles to Wine's own services, which outlive it: let that be one
        # whose output goes nowhere.
        subprocess.run([env("ONEFILE_WINE"), os.path.join(cls.app, "tool.exe")], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        cls.first_run = run_wine(cls.exe, "42", "two words")

    def test_runs_and_unpacks_beside_itself(self):
        code, out = self.first_run
        self.assertEqual(code, 42, out)
        self.assertEqual(out, "greeting=hello from the payload\narg1=[42]\narg2=[two words]\n")
        for rel in ("tool.exe", "data/greeting.txt", "lib/blob.bin", "empty.txt"):
            with self.subTest(rel):
                with open(os.path.join(self.app, rel), "rb") as a, open(os.path.join(self.cache, rel), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_verify_accepts_the_unpacked_tree(self):
        # The stamps come from Wine's SetFileTime; verify reads them back
        # through st_mtim, so this also checks the tick conversion.
        code, out, err = packer("verify", self.exe, self.cache)
        self.assertEqual(code, 0, out + err)
        self.assertEqual(out.splitlines(), [
            "ok: tool.exe", "ok: data\\greeting.txt", "ok: empty.txt", "ok: lib\\blob.bin",
            "verify: 4 files, 4 ok, 0 not ok, 0 extra: the launcher accepts this tree as it is"])

    def test_verify_reports_damage(self):
        def keep_time(path, change):
            stat = os.stat(path)
            change(path)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))

        def flip_byte(path):
            with open(path, "r+b") as f:
                f.seek(1000)
                byte = f.read(1)
                f.seek(1000)
                f.write(bytes([byte[0] ^ 0xFF]))

        def append(path):
            with open(path, "ab") as f:
                f.write(b"!")

        def whole_second(path):
            stat = os.stat(path)
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns // 10**9 * 10**9))

        def folder_instead(path):
            os.remove(path)
            os.mkdir(path)

        def change_case(tree):
            os.rename(os.path.join(tree, "lib"), os.path.join(tree, "LIB"))
            os.rename(os.path.join(tree, "tool.exe"), os.path.join(tree, "Tool.EXE"))

        rows = [
            # what, damage(tree), exit code, lines that must appear
            ("missing", lambda t: os.remove(os.path.join(t, "data", "greeting.txt")), 4,
             ["missing: data\\greeting.txt"]),
            # The launcher checks sizes and stamps only: it keeps this file.
            ("damaged, size and stamp kept", lambda t: keep_time(os.path.join(t, "lib", "blob.bin"), flip_byte), 5,
             ["wrong-content: lib\\blob.bin (crc32 ", "ok: tool.exe"]),
            # ... unless another file makes it unpack, which rewrites it.
            ("damaged and another missing",
             lambda t: (keep_time(os.path.join(t, "lib", "blob.bin"), flip_byte),
                        os.remove(os.path.join(t, "tool.exe"))), 4, ["missing: tool.exe", "wrong-content: lib\\blob.bin (crc32 "]),
            ("grown", lambda t: keep_time(os.path.join(t, "data", "greeting.txt"), append), 4,
             ["wrong-size: data\\greeting.txt (23 bytes, expected 22)"]),
            ("stamp lost", lambda t: whole_second(os.path.join(t, "tool.exe")), 4,
             ["wrong-stamp: tool.exe (tick 0 of its second, expected "]),
            ("folder in place of a file", lambda t: folder_instead(os.path.join(t, "empty.txt")), 4,
             ["not-a-file: empty.txt (a folder, which the unpacking cannot replace: the next start "
              "fails)"]),
            ("extra file", lambda t: write_tree(t, {"notes/extra.txt": b"x"}), 0, ["extra: notes\\extra.txt"]),
            # Windows (and Wine) find names in any letter case.
            ("other letter case", change_case, 0, ["ok: lib\\blob.bin", "ok: tool.exe"]),
        ]
        for what, damage, expected_code, lines in rows:
            with self.subTest(what):
                tree = os.path.join(WORK, "verify", what.replace(" ", "-").replace(",", ""))
                shutil.copytree(self.cache, tree)  # copy2 keeps the 100-ns times
                damage(tree)
                code, out, err = packer("verify", self.exe, tree)
                self.assertEqual(code, expected_code, out + err)
                for line in lines:
                    self.assertTrue(any(l.startswith(line) for l in out.splitlines()), (line, out))
                summary = out.splitlines()[-1]
                self.assertTrue(summary.startswith("verify: 4 files, "), summary)
                self.assertEqual(summary.endswith("as it is"), expected_code == 0, summary)
                # Only the problems: no "ok" or "extra" line, the same answer.
                code, problems, err = packer("verify", self.exe, tree, "--only-problems")
                self.assertEqual(code, expected_code, err)
                self.assertEqual([l for l in problems.splitlines() if l.startswith(("ok:", "extra:"))], [])
                self.assertEqual(problems.splitlines()[-1], summary)

    def test_verify_answers_in_the_launchers_order(self):
        # The stamp is tested after the size, as the launcher does: a file
        # with both wrong is reported once, as the wrong size.
        tree = os.path.join(WORK, "verify-order")
        shutil.copytree(self.cache, tree)
        path = os.path.join(tree, "data", "greeting.txt")
        with open(path, "ab") as f:
            f.write(b"!")
        code, out, _ = packer("verify", self.exe, tree, "--only-problems")
        self.assertEqual(code, 4)
        self.assertEqual(out.splitlines()[:-1], ["wrong-size: data\\greeting.txt (23 bytes, expected 22)"])
        # The stamp alone: the launcher would only restamp the intact file.
        os.truncate(path, 22)
        code, out, _ = packer("verify", self.exe, tree, "--only-problems")
        self.assertEqual(code, 4)
        self.assertRegex(out.splitlines()[0], r"^wrong-stamp: data\\greeting\.txt \(tick \d+ of its second, "
                                              r"expected \d+; content intact: the next start only restamps it\)$")

    def test_verify_predicts_the_next_start(self):
        # What verify says, the launcher does: it runs a damaged file whose
        # size and stamp are kept, rewrites it when something else makes it
        # unpack, and stops when a folder stands where a file goes.
        def damage_greeting(cache):
            path = os.path.join(cache, "data", "greeting.txt")
            stat = os.stat(path)
            with open(path, "r+b") as f:
                f.write(b"J")
            os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))

        rows = [
            # what, damage(cache), verify's exit code and summary end, the start's exit code and output,
            # verify's exit code after the start
            ("damage kept", damage_greeting, 5, "would run damaged files", 42, "greeting=Jello from the payload",
             5),
            ("damage repaired", lambda c: (damage_greeting(c), os.remove(os.path.join(c, "lib", "blob.bin"))), 4,
             "would unpack again", 42, "greeting=hello from the payload", 0),
            ("folder in the way", lambda c: (os.remove(os.path.join(c, "empty.txt")),
                                             os.mkdir(os.path.join(c, "empty.txt"))), 4,
             "would unpack again, and fail", 2, "", 4),
            ("other letter case", lambda c: os.rename(os.path.join(c, "lib"), os.path.join(c, "Lib")), 0,
             "accepts this tree as it is", 42, "greeting=hello from the payload", 0),
        ]
        for what, damage, code, verdict, start_code, start_out, code_after in rows:
            with self.subTest(what):
                folder = os.path.join(WORK, "next-start", what.replace(" ", "-"))
                cache = os.path.join(folder, "cache")
                shutil.copytree(self.cache, cache)
                shutil.copyfile(self.exe, os.path.join(folder, "Tool.exe"))
                damage(cache)
                names = sorted(os.listdir(cache))
                got, out, err = packer("verify", os.path.join(folder, "Tool.exe"), cache)
                self.assertEqual(got, code, out + err)
                self.assertTrue(out.rstrip("\n").endswith(verdict), out)
                done = subprocess.run([env("ONEFILE_WINE"), os.path.join(folder, "Tool.exe"), "42"],
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(done.returncode, start_code, done.stderr)
                self.assertTrue(done.stdout.decode().startswith(start_out), done.stdout)
                if start_code == 2:
                    self.assertIn(b"failed to open", done.stdout + done.stderr)
                got, out, err = packer("verify", os.path.join(folder, "Tool.exe"), cache)
                self.assertEqual(got, code_after, out + err)
                self.assertEqual(sorted(os.listdir(cache)), names)

    def test_extract_gives_back_the_application(self):
        out = os.path.join(WORK, "extracted")
        code, _, err = packer("extract", self.exe, out)
        self.assertEqual(code, 0, err)
        self.assertEqual(tree(out), tree(self.app))

    def test_verify_refuses_a_missing_folder(self):
        code, out, err = packer("verify", self.exe, os.path.join(WORK, "no such folder"))
        self.assertEqual((code, out), (1, ""))
        self.assertIn("packer: error: folder not found: '", err)

    def test_list_shows_constants_and_resources(self):
        code, out, err = packer("list", self.exe)
        self.assertEqual(code, 0, err)
        fields = listed_fields(out)
        self.assertEqual((fields["spec"], fields["company"], fields["product"], fields["version"]),
                         (SPEC, COMPANY, PRODUCT, VERSION))
        strings = [line.split(" ", 2)[2] for line in out.splitlines() if line.startswith("version_string: ")]
        self.assertIn("OriginalFilename = Tool.exe", strings)
        self.assertIn("InternalName = Tool", strings)
        self.assertIn("manifest_bytes", fields)
        payload = parse_payload(embedded_payload(self.exe_bytes, out, int(fields["total_size"])))
        self.assertEqual(listed_entries(out),
                         [(e["flags"], e["crc32"], e["size"], e["name"]) for e in payload["entries"]])
        # A Windows program that is not a launcher has no payload to show.
        code, _, err = packer("list", os.path.join(self.app, "tool.exe"))
        self.assertEqual(code, 1, err)
        self.assertIn("no locator record: not a launcher built by this packer", err)

    def test_rebuild_is_byte_identical(self):
        copy = os.path.join(WORK, "copy", "app")
        shutil.copytree(self.app, copy, copy_function=shutil.copyfile)
        self.assertEqual(build(os.path.join(WORK, "copy", "Tool.exe"), *app_args(copy)), self.exe_bytes)

    def test_payload_is_embedded_as_it_is(self):
        packed = os.path.join(WORK, "given", "packed.bin")
        os.makedirs(os.path.dirname(packed))
        write_tree(os.path.join(WORK, "given", "app"), {"bin/prog.exe": tiny_pe() + b"program", "x.txt": b"x"})
        code, _, err = packer("payload", "--app", os.path.join(WORK, "given", "app"), "--main", "bin/prog.exe",
                              "--out", packed)
        self.assertEqual(code, 0, err)
        garbage = os.path.join(WORK, "given", "garbage.bin")
        with open(garbage, "wb") as f:
            f.write(b"not a payload at all")
        rows = [
            # payload, extra options, OriginalFilename (the launcher's), list exit code
            (packed, [], "l0.exe", 0),
            (garbage, ["--unchecked"], "l1.exe", 1),
            (garbage, ["--unchecked", "--main", "sub\\named.exe"], "l2.exe", 1),
        ]
        for index, (payload, extra, original, list_code) in enumerate(rows):
            with self.subTest(payload=os.path.basename(payload), extra=extra):
                exe = os.path.join(WORK, "given", "l%d.exe" % index)
                exe_bytes = build(exe, "--payload", payload, *extra)
                code, out, err = packer("list", exe)
                self.assertEqual(code, list_code, err)
                with open(payload, "rb") as f:
                    given = f.read()
                self.assertEqual(embedded_payload(exe_bytes, out, len(given)), given)
                self.assertIn("version_string: 000004b0 OriginalFilename = " + original, out)

    def test_list_accepts_what_the_launcher_runs(self):
        # crc32 0 on the main program, decompressed bytes no entry claims and
        # input after the frame: findings for list, and the launcher runs.
        with open(os.path.join(self.app, "tool.exe"), "rb") as f:
            tool = f.read()
        greeting = b"hello from an odd payload"
        frame = zstd_frame(tool + greeting + b"bytes no entry claims")
        blob = make_payload([(0, 0, len(tool), "tool.exe"),
                             (ENTRY_LAST, stored_crc(greeting), len(greeting), "data\\greeting.txt")],
                            frame + b"not a frame")
        folder = os.path.join(WORK, "odd")
        os.makedirs(folder)
        payload = os.path.join(folder, "odd.payload")
        with open(payload, "wb") as f:
            f.write(blob)
        exe = os.path.join(folder, "Odd.exe")
        build(exe, "--payload", payload, "--spec", SPEC)
        code, out, err = packer("list", exe)
        self.assertEqual((code, err), (0, ""))
        findings = [line for line in out.splitlines() if line.startswith("finding: ")]
        self.assertEqual(len(findings), 3, out)
        for fragment in ("'tool.exe' has crc32 0", "holds 21 decompressed bytes after the last entry",
                         "has 11 bytes after its zstd frame that do not decode"):
            self.assertTrue(any(fragment in line for line in findings), (fragment, findings))
        self.assertEqual(run_wine(exe, "7"), (7, "greeting=hello from an odd payload\narg1=[7]\n"))

    def test_runtime_failures_leave_nothing(self):
        # A template that is not an image this packer writes from: garbage,
        # and a real one whose payload section has another name.
        garbage, wrong = os.path.join(WORK, "garbage-runtime"), os.path.join(WORK, "wrong-runtime")
        for folder in (garbage, wrong):
            os.makedirs(folder, exist_ok=True)
        for subsystem in ("windows", "console"):
            with open(os.path.join(garbage, "launcher-%s.exe" % subsystem), "wb") as f:
                f.write(b"MZ not an image" + bytes(600))
            with open(os.path.join(env("ONEFILE_RUNTIME"), "launcher-%s.exe" % subsystem), "rb") as f:
                image = bytearray(f.read())
            pe = struct.unpack_from("<I", image, 0x3C)[0]
            count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
            payload_header = pe + 24 + optional_size + 40 * (count - 2)
            self.assertEqual(image[payload_header:payload_header + 8], b".payload")
            image[payload_header:payload_header + 8] = b".other\0\0"
            with open(os.path.join(wrong, "launcher-%s.exe" % subsystem), "wb") as f:
                f.write(image)
        rows = [
            ("no runtime", ["--runtime", os.path.join(WORK, "nowhere")], "launcher runtime not found: "),
            ("garbage template", ["--runtime", garbage], "is not one this packer writes launchers from (not a PE32+"),
            ("wrong sections", ["--runtime", wrong], "its last sections are not .payload"),
        ]
        for what, extra, fragment in rows:
            with self.subTest(what):
                out_dir = os.path.join(WORK, "failing", what.replace(" ", "-"))
                os.makedirs(out_dir)
                code, _, err = packer("build", "--out", os.path.join(out_dir, "x.exe"), *app_args(self.app), *extra)
                self.assertEqual(code, 3, err)
                self.assertTrue(err.startswith("packer: error: "), err)
                self.assertIn(fragment, err)
                self.assertEqual(os.listdir(out_dir), [])

if __name__ == "__main__":
    unittest.main()
