"""What the packer tests share: running the packer, an independent reader of
the payload layout (struct, zlib and the zstd command line tool, none of the
packer's own code), and small fixture trees."""
import os
import shutil
import struct
import subprocess
import zlib

from onefile_test import fresh_dir, parse_payload, tiny_pe  # noqa: F401 (shared with the other suites)
from onefile_test import make_payload as onefile_make_payload

ENTRY_LAST = 4
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


def env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the tests through ctest" % name)
    return value


def packer(*args, environment=None, cwd=None):
    """Runs the packer; returns (exit code, stdout text, stderr text)."""
    done = subprocess.run([env("ONEFILE_PACKER")] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                          capture_output=True, env=environment, cwd=cwd)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def run_checked(command, **kw):
    """Runs command; returns its stdout and stderr as one text, or raises
    with that text when it fails."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, **kw)
    output = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (command, done.returncode, output))
    return output


def work_dir():
    """The script's own folder under the build tree (onefile_test.fresh_dir,
    named after the script), emptied first and kept after the run."""
    return fresh_dir("")


def write_tree(root, files):
    """files: {relative path with '/': bytes}."""
    for rel, content in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def pseudo_random(size, seed):
    """Deterministic bytes that zstd cannot shrink much."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out += (state >> 24).to_bytes(5, "little")
    return bytes(out[:size])


def stored_crc(content):
    crc = zlib.crc32(content)
    return crc if crc != 0 else 1


def zstd_decompress(frame):
    """Decompresses with the zstd command line tool (Debian package zstd)."""
    tool = shutil.which("zstd")
    if tool is None:
        raise RuntimeError("the zstd command line tool is missing (scripts/setup.sh installs it)")
    done = subprocess.run([tool, "-d", "-c", "-q"], input=frame, capture_output=True, check=True)
    return done.stdout


def make_payload(entries, stream, index_size=None, data_size=None):
    """A payload from entries [(flags, crc32, size, name)] and a data stream
    (bytes), with a trailer; header fields overridable to break it."""
    return onefile_make_payload([{"flags": flags, "crc": crc, "size": size, "name": name}
                                 for flags, crc, size, name in entries],
                                index_size=index_size, data_size=data_size, frame=stream)


def zstd_frame(data):
    """A frame made by the zstd tool, for hand-made payloads."""
    done = subprocess.run([shutil.which("zstd"), "-q", "-c", "--no-check"], input=data, capture_output=True,
                          check=True)
    return done.stdout


def listed_entries(listing):
    """The entry table of `packer list` output: [(flags, crc32, size, name)]."""
    lines = listing.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("flags crc32")) + 1
    rows = []
    for line in lines[start:]:
        if line.startswith("stream:"):
            break
        flags, crc, size, name = line.split(None, 3)
        rows.append((int(flags, 16), int(crc, 16), int(size), name))
    return rows


def listed_fields(listing):
    """The 'key: value' lines of `packer list` output, first occurrence."""
    fields = {}
    for line in listing.splitlines():
        key, sep, value = line.partition(": ")
        if sep and " " not in key and key not in fields:
            fields[key] = value
    return fields
