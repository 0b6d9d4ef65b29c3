"""What the packer tests share: running the packer, an independent reader of
the payload layout (struct, zlib and the zstd command line tool, none of the
packer's own code), and small fixture trees."""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from onefile_test import tiny_pe  # noqa: F401 (shared with the other suites)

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


def work_dir(test_name):
    """A fresh folder for one test script, removed at exit unless kept."""
    base = tempfile.mkdtemp(prefix="packer-%s-" % test_name)
    if not os.environ.get("ONEFILE_KEEP_TEST_FILES"):
        import atexit
        atexit.register(shutil.rmtree, base, True)
    return base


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


def parse_payload(blob):
    """Reads a payload as the layout defines it. Returns a dict with the
    header fields, the entries (flags, crc32, size, name), the frame bytes
    and the trailer."""
    index_size, data_size = struct.unpack_from("<QQ", blob, 0)
    entries = []
    pos, end = 16, 16 + index_size
    while pos < end:
        flags, crc, size = struct.unpack_from("<IIQ", blob, pos)
        pos += 16
        stop = pos
        while blob[stop:stop + 2] != b"\0\0":
            stop += 2
        entries.append({"flags": flags, "crc32": crc, "size": size, "name": blob[pos:stop].decode("utf-16-le")})
        pos = stop + 2
    assert pos == end, "index entries overrun the index"
    frame = blob[end:end + data_size]
    trailer = blob[end + data_size:]
    return {"index_size": index_size, "data_size": data_size, "entries": entries, "frame": frame,
            "trailer": trailer, "total_size": len(blob)}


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
    index = b""
    for flags, crc, size, name in entries:
        index += struct.pack("<IIQ", flags, crc, size) + name.encode("utf-16-le") + b"\0\0"
    header = struct.pack("<QQ", len(index) if index_size is None else index_size,
                         len(stream) if data_size is None else data_size)
    body = header + index + stream
    return body + struct.pack("<IQ", 0, len(body) + 4)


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
