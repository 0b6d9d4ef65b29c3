"""The start-up spine end to end: launchers built around hand-made payloads,
checked for the exact line, the stream it goes to and the 32-bit exit code.

Every launcher here gets a spec under its own folder ({PROGRAM_DIR}), so no
two tests share a target directory."""
import os
import re
import unittest

from onefile_test import (HEADER_NOT_FOUND, app_entries, build_launcher, demo_app,
                          fresh_dir, make_payload, parse_demo, run, tree, write_file)

OWN_CACHE = "{PROGRAM_DIR}\\cache"
LAUNCH_FAILED = re.compile(rb"^Error, couldn't launch child \(\[Error (\d+)\] [^\r\n]*\)\r\n$")


def launcher_for(name, payload, spec=OWN_CACHE):
    """A launcher in a fresh folder around the payload bytes, embedded as
    they are: these tests are about what the launcher does with bad ones."""
    folder = fresh_dir(name)
    payload_file = write_file(os.path.join(folder, "payload.bin"), payload)
    return build_launcher(os.path.join(folder, "launcher.exe"), payload=payload_file, spec=spec,
                          extra=("--unchecked",))


def demo_payload(**layout):
    return make_payload(app_entries(demo_app(), "demo.exe"), **layout)


class RejectedHeader(unittest.TestCase):
    def test_rejected_headers_report_on_stdout_only(self):
        real = demo_payload()
        index_size = int.from_bytes(real[0:8], "little")
        total = len(real)
        cases = {
            "total_size 15": b"\0" * 15,
            "index_size one byte past total - 16":
                demo_payload(index_size=total - 16 + 1),
            "data_size one byte past the payload end":
                demo_payload(data_size=total - 16 - index_size + 1),
            "index_size 2^64 - 1": demo_payload(index_size=2**64 - 1),
            # The extraction walks the index and refuses it the same way.
            "last entry ending 2 bytes before the index end":
                demo_payload(index_extra=b"\0\0"),
            "index without an entry marked last":
                make_payload([{"name": "demo.exe", "content": b"MZ", "flags": 0}]),
            "entry with a second string":
                make_payload([{"name": "demo.exe", "content": b"MZ", "second_string": "x"}]),
        }
        for i, (what, payload) in enumerate(cases.items()):
            with self.subTest(what):
                exe = launcher_for(f"rejected-{i}", payload)
                result = run(exe)
                self.assertEqual((result.stdout, result.stderr, result.code), (HEADER_NOT_FOUND, b"", 2))


class AcceptedHeader(unittest.TestCase):
    def test_empty_index_fails_only_at_the_launch(self):
        # total_size 16: the header passes, nothing is unpacked, and there is
        # no program to start.
        exe = launcher_for("empty-index", make_payload([], frame=b"", trailer=False))
        result = run(exe)
        self.assertEqual((result.stdout, result.code), (b"", 2))
        self.assertRegex(result.stderr, LAUNCH_FAILED)

    def test_index_filling_the_payload(self):
        # index_size = total_size - 16 with data_size 0: one empty entry needs
        # no data stream; it is unpacked, then cannot be started.
        payload = make_payload([{"name": "empty.exe", "content": b""}], frame=b"", trailer=False)
        exe = launcher_for("index-fills", payload)
        result = run(exe)
        self.assertEqual((result.stdout, result.code), (b"", 2))
        self.assertRegex(result.stderr, LAUNCH_FAILED)
        self.assertEqual(tree(os.path.join(os.path.dirname(exe), "cache")), {"empty.exe": b""})

    def test_bytes_after_the_data_stream_are_never_read(self):
        exe = launcher_for("extra-bytes", demo_payload(total_size_extra=b"\xff" * 4099))
        result = run(exe, ["--exit", "0xC0000005"])
        self.assertEqual((result.stderr, result.code), (b"", 0xC0000005))
        self.assertTrue(parse_demo(result.stdout).ended)
        self.assertEqual(tree(os.path.join(os.path.dirname(exe), "cache")), tree(demo_app()))


class AbnormalStop(unittest.TestCase):
    def test_spec_that_cannot_be_expanded(self):
        cases = [
            ("{NOPE}\\x", b"Error, couldn't runtime expand spec '{NOPE}\\x'.\r\n"),
            ("{}", b"Error, couldn't runtime expand spec '{}'.\r\n"),
            # A unit above 0xFF ends the line right there, line end included;
            # units up to 0xFF come out as one byte each.
            ("{NOPE}\\Grüße\\日本\\x", b"Error, couldn't runtime expand spec '{NOPE}\\Gr\xfc\xdfe\\"),
        ]
        for i, (spec, line) in enumerate(cases):
            with self.subTest(spec=spec):
                exe = launcher_for(f"bad-spec-{i}", demo_payload(), spec=spec)
                result = run(exe)
                self.assertEqual((result.stdout, result.stderr, result.code), (b"", line, 3))
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(exe), "cache")))

    def test_command_line_too_long_for_the_child(self):
        # The caller's argument 0 is one unit; the child's is the launcher's
        # full path, which pushes the rebuilt command line past 32,767 units.
        exe = launcher_for("long-line", demo_payload())
        result = run(exe, cmdline="x " + "y" * 32764)
        self.assertEqual((result.stdout, result.stderr, result.code), (b"", b"", 3))


if __name__ == "__main__":
    unittest.main()
