"""What the unpacking tests share: reading a payload's index back, pseudo-
random contents, snapshots of a target directory, the CRC stamp, and the few
zstd frame surgeries the bad-stream fixtures need."""
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import *  # noqa: E402,F401,F403
from onefile_test import EPOCH_DIFFERENCE_TICKS, _env, stamp_of  # noqa: E402

STAMP_MODULUS = 10_000_000
WINDOW = 131_072
DECODE_FAILED = b"Error, couldn't decode attached data.\r\n"
HEADER_NOT_FOUND = b"Error, couldn't find attached data header.\r\n"

# A whole second in 2001, far from any time a run of the tests stamps.
OLD_SECOND_TICKS = EPOCH_DIFFERENCE_TICKS + 978_307_200 * STAMP_MODULUS


# The cause after the line when another program holds the file open (the
# system's text for error 5 as Wine gives it).
IN_USE = b"[Error 5] Access denied.; another program has the file open, likely a running copy of this application"


def open_for_writing_failed(windows_file_path, cause=None):
    """The line for a file that cannot be written, with its cause when the
    launcher knows one: IN_USE, or the bytes that follow the opening
    parenthesis."""
    line = b"Error, failed to open '" + windows_file_path.encode("latin-1") + b"' for writing."
    return line + (b" (" + cause + b")" if cause is not None else b"") + b"\r\n"


def blocked_by(windows_file_path):
    """The cause of a temporary file that cannot be made: a file stands where
    a folder must be."""
    return b"a file stands where a folder must be: '" + windows_file_path.encode("latin-1") + b"'"


def pseudo_random(count, seed):
    """Incompressible but reproducible bytes (xorshift32)."""
    state = seed & 0xFFFFFFFF or 1
    out = bytearray()
    while len(out) < count:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += state.to_bytes(4, "little")
    return bytes(out[:count])


def parse_index(payload):
    """The index entries of a well-formed payload: dicts name (with '/'),
    flags, crc, size."""
    return [{"name": e["name"].replace("\\", "/"), "flags": e["flags"], "crc": e["crc32"], "size": e["size"]}
            for e in parse_payload(payload)["entries"]]


def make_packed_payload(app_dir, main, out):
    """`packer payload`: the container exactly as the build would embed it."""
    command = [_env("ONEFILE_PACKER"), "payload", "--app", app_dir, "--main", main, "--out", out]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("packer payload failed: " + done.stdout.decode(errors="replace"))
    with open(out, "rb") as f:
        return f.read()


def has_stamp(path, crc):
    return stamp_of(path) % STAMP_MODULUS == crc % STAMP_MODULUS


def snapshot(directory):
    """{relative path with '/': (inode, mtime in ns, bytes)} of every file."""
    result = {}
    for root, _dirs, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                result[os.path.relpath(path, directory).replace(os.sep, "/")] = (st.st_ino, st.st_mtime_ns, f.read())
    return result


def set_stamp_in_the_past(path, crc):
    """Moves the file's last-write time back to 2001, keeping a right CRC
    stamp: a run that stamps the file again gives it a time of today."""
    ns = (OLD_SECOND_TICKS + crc % STAMP_MODULUS - EPOCH_DIFFERENCE_TICKS) * 100
    os.utime(path, ns=(ns, ns))


def stamped_today(path):
    return stamp_of(path) > OLD_SECOND_TICKS + 365 * 86400 * STAMP_MODULUS


# ---- zstd frame surgery -------------------------------------------------

def frame_blocks(frame):
    """[(header offset, block type, content length)] of a single zstd frame."""
    descriptor = frame[4]
    single_segment = descriptor >> 5 & 1
    at = 5 + (0 if single_segment else 1) + (0, 1, 2, 4)[descriptor & 3]
    content_size_field = descriptor >> 6
    at += (1 if single_segment else 0, 2, 4, 8)[content_size_field]
    blocks = []
    while True:
        header = frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16
        kind, size = header >> 1 & 3, header >> 3
        length = 1 if kind == 1 else size
        blocks.append((at, kind, length))
        at += 3 + length
        if header & 1:
            return blocks


def frame_offset_of(frame, content, offset):
    """Where byte `offset` of the decompressed stream `content` lies in the
    frame, found through a verbatim run of it: incompressible data is stored
    in raw blocks as it stands."""
    probe = content[offset:offset + 64]
    at = frame.find(probe)
    if at < 0 or frame.find(probe, at + 1) >= 0:
        raise AssertionError("no unique verbatim run at that offset: use incompressible content there")
    return at


def with_byte_flipped(frame, at):
    return frame[:at] + bytes([frame[at] ^ 0xFF]) + frame[at + 1:]


def with_reserved_block_at(frame, at):
    """The block holding frame offset `at` made of the reserved block type,
    which every decoder rejects."""
    for header, _kind, length in frame_blocks(frame):
        if header <= at < header + 3 + length:
            return frame[:header] + bytes([frame[header] | 0x06]) + frame[header + 1:]
    raise AssertionError("offset outside the blocks")


def with_window_log(frame, log):
    """The frame's window descriptor set to 2**log bytes."""
    if frame[4] >> 5 & 1:
        raise AssertionError("single-segment frame has no window descriptor")
    return frame[:5] + bytes([(log - 10) << 3]) + frame[6:]


def crc_of(content):
    return zlib.crc32(content)


def index_crc(entry):
    """The crc32 field make_payload writes for an entry dict."""
    crc = entry.get("crc")
    return crc if crc is not None else zlib.crc32(entry.get("content", b"")) or 1
