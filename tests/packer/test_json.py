#!/usr/bin/env python3
"""--json: each command prints exactly one JSON document on stdout, with the
documented fields in place and the same answers as its text form: the
payload and build summaries, list of a launcher and of a payload the
launcher fails on, and verify of an intact, a restamped and a damaged
tree."""
import json
import os
import shutil
import unittest

from packer_support import (ENTRY_LAST, make_payload, packer, parse_payload, pseudo_random, stored_crc, work_dir,
                            write_tree, zstd_frame)

WORK = work_dir()
MAIN = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/find.exe"
FILES = {"data/notes.txt": b"notes\n", "lib/blob.bin": pseudo_random(70_000, 5)}


def document(args, expected_code=0):
    """Runs the packer; stdout must be one JSON object and nothing else."""
    code, out, err = packer(*args)
    if code != expected_code:
        raise AssertionError("packer %s: exit %d, expected %d: %s" % (args[0], code, expected_code, err))
    return json.loads(out), err


def stamp_tree(tree, entries):
    """Gives every file the launcher's CRC stamp, as an unpacking would."""
    for e in entries:
        path = os.path.join(tree, *e["name"].split("\\"))
        os.utime(path, ns=(0, 1_700_000_000 * 10**9 + e["crc32"] % 10**7 * 100))


class JsonDocuments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = os.path.join(WORK, "app")
        write_tree(cls.app, FILES)
        shutil.copyfile(MAIN, os.path.join(cls.app, "find.exe"))
        cls.payload = os.path.join(WORK, "app.payload")
        cls.payload_doc, _ = document(["payload", "--app", cls.app, "--main", "find.exe", "--out", cls.payload,
                                       "--level", "3", "--json"])
        cls.exe = os.path.join(WORK, "App.exe")
        cls.build_doc, cls.build_err = document(["build", "--app", cls.app, "--main", "find.exe", "--out", cls.exe,
                                                 "--level", "3", "--spec", "{CACHE_DIR}\\Json Test\\1.0", "--json"])
        with open(cls.payload, "rb") as f:
            cls.entries = parse_payload(f.read())["entries"]
        cls.bytes_in = sum(map(len, FILES.values())) + os.path.getsize(MAIN)

    def test_summaries(self):
        p = self.payload_doc
        self.assertEqual(list(p), ["format", "command", "output", "files", "bytes_in", "bytes_out", "ratio",
                                   "seconds", "main", "level", "excluded_files", "empty_folders"])
        self.assertEqual((p["format"], p["command"], p["output"], p["files"], p["bytes_in"], p["main"], p["level"],
                          p["excluded_files"]), (1, "payload", self.payload, 3, self.bytes_in, "find.exe", 3, 0))
        self.assertEqual(p["bytes_out"], os.path.getsize(self.payload))
        self.assertAlmostEqual(p["ratio"], p["bytes_out"] / p["bytes_in"], places=4)
        b = self.build_doc
        self.assertEqual(self.build_err, "")  # the summary is the document, not a line on stderr
        self.assertEqual((b["command"], b["output"], b["files"], b["bytes_in"], b["payload"]),
                         ("build", self.exe, 3, self.bytes_in, None))
        target = b["target_directory"]
        self.assertEqual(target["spec"], "{CACHE_DIR}\\Json Test\\1.0")
        self.assertEqual(target["with_variables"], "%LOCALAPPDATA%\\Json Test\\1.0")
        self.assertEqual((b["bytes_out"], b["payload_bytes"]), (os.path.getsize(self.exe), p["bytes_out"]))
        for key in ("company", "product", "version", "seconds"):
            self.assertIn(key, b)
        # Around a given payload nothing was packed: no file count to tell.
        given, _ = document(["build", "--payload", self.payload, "--out", os.path.join(WORK, "Given.exe"),
                             "--json"])
        self.assertEqual((given["files"], given["bytes_in"], given["ratio"], given["payload"]),
                         (None, None, None, self.payload))

    def test_list_of_a_launcher(self):
        d, err = document(["list", self.exe, "--json"])
        self.assertEqual(err, "")
        self.assertEqual(list(d)[:11], ["format", "command", "file", "kind", "unpacks_to", "starts", "files",
                                        "bytes", "compressed_bytes", "runs", "errors"])
        self.assertEqual((d["format"], d["kind"], d["starts"], d["files"], d["bytes"], d["runs"], d["errors"],
                          d["findings"]), (1, "launcher", "find.exe", 3, self.bytes_in, True, [], []))
        self.assertEqual(d["unpacks_to"]["spec"], "{CACHE_DIR}\\Json Test\\1.0")
        self.assertTrue(d["unpacks_to"]["with_variables"].endswith("\\Json Test\\1.0"), d["unpacks_to"])
        self.assertTrue(d["unpacks_to"]["same_every_start"])
        self.assertEqual(d["launcher"]["version_strings"]["OriginalFilename"], "App.exe")
        self.assertEqual(d["payload"]["decompressed"], self.bytes_in)
        self.assertEqual(d["payload"]["total_size"], os.path.getsize(self.payload))
        self.assertEqual([(e["name"], e["size"], e["crc32"], e["flags"]) for e in d["entries"]],
                         [(e["name"], e["size"], e["crc32"], e["flags"]) for e in self.entries])

    def test_list_of_payloads_the_launcher_fails_on_or_runs(self):
        content = b"MZ tiny program"
        frame = zstd_frame(content)
        rows = [
            # name, payload, exit code, runs, an error and a finding that must start so
            ("wrong crc", make_payload([(ENTRY_LAST, 0x1234, len(content), "app.exe")], frame), 1, False,
             "entry #0 'app.exe': content has crc32 ", None),
            ("crc32 0 and a tail", make_payload([(ENTRY_LAST, 0, 5, "app.exe")], frame), 0, True, None,
             "entry #0 'app.exe' has crc32 0"),
            ("header rejected", b"\0" * 15, 1, False, "payload header rejected: ", None),
        ]
        for name, blob, code, runs, error, finding in rows:
            with self.subTest(name):
                path = os.path.join(WORK, name.replace(" ", "-") + ".bin")
                with open(path, "wb") as f:
                    f.write(blob)
                d, err = document(["list", "--json", path], code)
                self.assertEqual((d["kind"], d["runs"], d["unpacks_to"]), ("payload", runs, None))
                if error:
                    self.assertTrue(d["errors"][0].startswith(error), d["errors"])
                    self.assertIn("packer: error: " + d["errors"][0], err)
                if finding:
                    self.assertTrue(any(f.startswith(finding) for f in d["findings"]), d["findings"])
                self.assertEqual(d["payload"] is None, name == "header rejected")

    def test_verify(self):
        def restamp(tree):
            os.utime(os.path.join(tree, "find.exe"), ns=(0, 1_700_000_000 * 10**9))

        def damage(tree):
            path = os.path.join(tree, "lib", "blob.bin")
            times = os.stat(path)
            with open(path, "r+b") as f:
                f.write(b"X")
            os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))

        rows = [
            # tree, change, exit code, verdict, (status of each entry in payload order)
            ("intact", None, 0, "accepted", ("ok", "ok", "ok")),
            ("stamp changed", restamp, 4, "unpacks-again", ("wrong-stamp", "ok", "ok")),
            ("content changed, size and stamp kept", damage, 5, "damaged", ("ok", "ok", "wrong-content")),
        ]
        self.assertEqual([e["name"] for e in self.entries], ["find.exe", "data\\notes.txt", "lib\\blob.bin"])
        for name, change, code, verdict, statuses in rows:
            with self.subTest(name):
                tree = os.path.join(WORK, "tree-" + name.replace(" ", "-").replace(",", ""))
                shutil.copytree(self.app, tree)
                write_tree(tree, {"extra.txt": b"not in the payload"})
                stamp_tree(tree, self.entries)
                if change:
                    change(tree)
                d, err = document(["verify", self.exe, tree, "--json"], code)
                self.assertEqual(err, "")
                self.assertEqual((d["format"], d["command"], d["verdict"], d["exit_code"], d["files"], d["extra"]),
                                 (1, "verify", verdict, code, 3, 1))
                self.assertEqual(tuple(e["status"] for e in d["entries"]), statuses)
                self.assertEqual(d["extra_files"], ["extra.txt"])
                self.assertEqual((d["ok"], d["not_accepted"], d["damaged"]),
                                 (statuses.count("ok"), 3 - statuses.count("ok") - statuses.count("wrong-content"),
                                  statuses.count("wrong-content")))
                problems, _ = document(["verify", self.exe, tree, "--json", "--only-problems"], code)
                self.assertEqual([e["name"] for e in problems["entries"]],
                                 [e["name"] for e, s in zip(d["entries"], statuses) if s != "ok"])
                self.assertEqual(problems["extra_files"], [])

    def test_verify_of_a_tree_with_a_name_that_is_not_utf8(self):
        # A file the payload does not hold may have any bytes as its name;
        # the document must still be JSON, the name shown with its bytes escaped.
        import subprocess
        from packer_support import env
        tree = os.path.join(WORK, "tree-not-utf8")
        shutil.copytree(self.app, tree)
        stamp_tree(tree, self.entries)
        with open(os.path.join(os.fsencode(tree), b"caf\xe9-\xff.txt"), "wb") as f:
            f.write(b"latin-1 name")
        done = subprocess.run([env("ONEFILE_PACKER"), "verify", self.exe, tree, "--json"], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        d = json.loads(done.stdout.decode("utf-8"))  # strict: raw bytes would raise here
        self.assertEqual(d["extra_files"], ["caf\\xe9-\\xff.txt"])


if __name__ == "__main__":
    unittest.main()
