#!/usr/bin/env python3
"""Bad payloads and what each must make the launcher do: one row per payload,
with its exit code, its exact output, and the state of the target directory
afterwards (which entries are in place and stamped, which are absent, which
one left its partly written temporary file behind).

    python3 fixtures.py OUT_DIR [DEMO_EXE]

writes every payload as OUT_DIR/<name>.payload (for `packer build
--payload`) and OUT_DIR/cases.txt, one line per row. test_fixtures.py builds
and runs them all.

Every payload is made from three entries: the main program (the demo's
demo.exe), an incompressible file that spans several decoder windows, and a
small text file. Damage to the stream goes into the second file, inside a
raw block after the main program's bytes. A decoder error loses the output of
the call that meets it, so a corrupt block goes near the end of that file,
more than one decoder window after the main program."""
import os
import sys
from dataclasses import dataclass, field

from unpack_support import (DECODE_FAILED, ENTRY_LAST, ENTRY_SECOND_STRING, HEADER_NOT_FOUND, WINDOW, crc_of,
                            frame_offset_of, make_payload, pseudo_random, with_byte_flipped, with_reserved_block_at,
                            with_window_log, zstd_frame)

MAIN = "app.exe"
BIG = "lib\\big.bin"
SMALL = "etc\\small.txt"
DAMAGE_AT = 150_000
CORRUPT_AT = 290_000


@dataclass
class Fixture:
    name: str
    make: object                  # function(entries) -> payload bytes
    code: int
    stdout: bytes
    stderr: bytes = b""
    stamped: tuple = ()           # entries in place with their content and stamp
    absent: tuple = ()            # entries with nothing at their final path
    temp: str = None              # the entry whose "<final>.tmp<pid>" stays behind
    seed: dict = field(default_factory=dict)  # files there before the run, left as they were
    shape: object = None          # function(base entries) -> the entries this payload carries

    def entries(self, base):
        return self.shape(base) if self.shape else base


def base_entries(main_program):
    return [{"name": MAIN, "content": main_program},
            {"name": BIG, "content": pseudo_random(300_000, 0x5EED)},
            {"name": SMALL, "content": b"a small text file\r\n" * 3}]


def stream(entries):
    return b"".join(e["content"] for e in entries)


def changed(entries, index, **fields):
    out = [dict(e) for e in entries]
    out[index].update(fields)
    return out


def frame_with(entries, surgery, at=DAMAGE_AT):
    """The entries' frame with surgery(frame, offset) done at byte `at` of
    the second file."""
    content = stream(entries)
    frame = zstd_frame(content)
    return surgery(frame, frame_offset_of(frame, content, len(entries[0]["content"]) + at))


def exact_windows(entries):
    """The entries with the big file resized so that the stream ends exactly
    at the end of a decoder window, at least one window after the main
    program."""
    rest = sum(len(e["content"]) for e in entries) - len(entries[1]["content"])
    windows = rest // WINDOW + 2
    return changed(entries, 1, content=pseudo_random(windows * WINDOW - rest, 0x5EED))


FIXTURES = [
    # The index: entries before the fault are written and stamped first.
    Fixture("last-entry-short-of-index-end",
            lambda e: make_payload(changed(e, 2, raw_name=SMALL.encode("utf-16-le") + b"\0\0" + b"\0\0")),
            2, HEADER_NOT_FOUND, stamped=(MAIN, BIG, SMALL)),
    Fixture("no-entry-marked-last",
            lambda e: make_payload(changed(e, 2, flags=0)),
            2, HEADER_NOT_FOUND, stamped=(MAIN, BIG, SMALL)),
    Fixture("malformed-entry-mid-index",
            lambda e: make_payload(changed(e, 2, flags=8 | ENTRY_LAST)),
            2, HEADER_NOT_FOUND, stamped=(MAIN, BIG), absent=(SMALL,)),
    Fixture("second-string-mid-index",
            lambda e: make_payload(changed(e, 1, second_string="alias", flags=ENTRY_SECOND_STRING)),
            2, HEADER_NOT_FOUND, stamped=(MAIN,), absent=(BIG, SMALL)),
    # A valid 4,090-unit name that no target directory leaves room for.
    Fixture("name-too-long-to-join",
            lambda e: make_payload(changed(e, 1, name="n" * 4090)),
            2, HEADER_NOT_FOUND, stamped=(MAIN,), absent=(SMALL,)),

    # The stream: a decode error leaves earlier files stamped and the file
    # being written as its temporary file, never at its final path.
    Fixture("sizes-exceed-stream",
            lambda e: make_payload(changed(e, 2, size=len(e[2]["content"]) + 1), frame=zstd_frame(stream(e))),
            2, DECODE_FAILED, stamped=(MAIN, BIG), absent=(SMALL,), temp=SMALL),
    Fixture("sizes-exceed-stream-ending-on-window-boundary",
            lambda e: make_payload(changed(e, 2, size=len(e[2]["content"]) + 1), frame=zstd_frame(stream(e))),
            2, DECODE_FAILED, stamped=(MAIN, BIG), absent=(SMALL,), temp=SMALL, shape=exact_windows),
    Fixture("stream-truncated",
            lambda e: make_payload(e, frame=frame_with(e, lambda frame, at: frame[:at])),
            2, DECODE_FAILED, stamped=(MAIN,), absent=(BIG, SMALL), temp=BIG),
    Fixture("stream-corrupt-block",
            lambda e: make_payload(e, frame=frame_with(e, with_reserved_block_at, CORRUPT_AT)),
            2, DECODE_FAILED, stamped=(MAIN,), absent=(BIG, SMALL), temp=BIG),
    Fixture("window-beyond-decoder-limit",
            lambda e: make_payload(e, frame=with_window_log(zstd_frame(stream(e)), 28)),
            2, DECODE_FAILED, absent=(MAIN, BIG, SMALL), temp=MAIN),

    # Bytes that decode without error but are not the file: the frame has no
    # checksum, so only the index CRC catches them. The temporary file goes,
    # the final path keeps what it held, and nothing of the entry is stamped.
    Fixture("stream-byte-flipped-in-raw-block",
            lambda e: make_payload(e, frame=frame_with(e, with_byte_flipped)),
            2, DECODE_FAILED, stamped=(MAIN,), absent=(SMALL,), seed={BIG: b"an older copy"}),
    Fixture("index-crc-not-the-content",
            lambda e: make_payload(changed(e, 1, crc=crc_of(e[1]["content"]) ^ 0x00010000)),
            2, DECODE_FAILED, stamped=(MAIN,), absent=(BIG, SMALL)),
]


def main():
    out_dir = sys.argv[1]
    demo_exe = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.environ["ONEFILE_DEMO_APP"], "demo.exe")
    with open(demo_exe, "rb") as f:
        base = base_entries(f.read())
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "cases.txt"), "w") as cases:
        for fixture in FIXTURES:
            with open(os.path.join(out_dir, fixture.name + ".payload"), "wb") as f:
                f.write(fixture.make(fixture.entries(base)))
            message = (fixture.stdout or fixture.stderr).decode().rstrip()
            cases.write(f"{fixture.name}\texit {fixture.code}\t{message}\n")


if __name__ == "__main__":
    main()
