"""The benchmark's application: the demo program and a fixed set of real PE
libraries, plus readers for the payload the packer makes of it."""
import os
import shutil
import sys
import zlib
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from onefile_test import parse_payload  # noqa: E402  (the tests' own reader of the layout)

# Libraries that no one here wrote, at sizes and in numbers a real
# application ships: Debian's Wine package installs them.
LIBRARY_SOURCE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

# Every STRIDE-th file by name, starting at OFFSET, plus the largest file.
# With Wine 8.0's files this gives 100 libraries and about 106 MB.
STRIDE = 7
OFFSET = 5


def select_libraries(source=LIBRARY_SOURCE):
    """Returns [(name, size)] of the chosen files, sorted by name.

    The same package version always gives the same set: the rule looks only at
    names and sizes."""
    names = sorted(n for n in os.listdir(source) if os.path.isfile(os.path.join(source, n)))
    sizes = {n: os.path.getsize(os.path.join(source, n)) for n in names}
    largest = max(names, key=lambda n: (sizes[n], n))
    chosen = {n for i, n in enumerate(names) if i % STRIDE == OFFSET}
    chosen.add(largest)
    return [(n, sizes[n]) for n in names if n in chosen]


def folder_for(name):
    """The subfolder a library goes to: programs to bin, libraries to one of
    four folders by first letter, everything else (drivers, controls, type
    libraries, themes) to plugins."""
    base, ext = os.path.splitext(name.lower())
    if ext == ".exe":
        return "bin"
    if ext != ".dll":
        return "plugins"
    for folder, last in (("a-f", "f"), ("g-m", "m"), ("n-s", "s"), ("t-z", "z")):
        if base[0] <= last:
            return "lib/" + folder
    return "lib/t-z"


def stage_application(demo_app, target, source=LIBRARY_SOURCE):
    """Copies the demo application and the chosen libraries into target (made
    anew). Returns the list of relative paths of the libraries."""
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(demo_app, target)
    placed = []
    for name, _ in select_libraries(source):
        rel = folder_for(name) + "/" + name
        os.makedirs(os.path.join(target, os.path.dirname(rel)), exist_ok=True)
        shutil.copyfile(os.path.join(source, name), os.path.join(target, rel))
        placed.append(rel)
    return placed


def tree_figures(root):
    """Returns (file count, byte count) of everything under root."""
    files = total = 0
    for directory, _, names in os.walk(root):
        for n in names:
            files += 1
            total += os.path.getsize(os.path.join(directory, n))
    return files, total


@dataclass
class Entry:
    name: str
    crc32: int
    size: int


@dataclass
class Payload:
    total_size: int
    index_size: int
    data_size: int
    entries: list
    frame: bytes


def read_payload(path):
    """Parses a payload file: header, index and the data stream's frame, with
    the tests' reader of the layout."""
    with open(path, "rb") as f:
        parsed = parse_payload(f.read())
    entries = [Entry(e["name"], e["crc32"], e["size"]) for e in parsed["entries"]]
    return Payload(parsed["total_size"], parsed["index_size"], parsed["data_size"], entries, parsed["frame"])


def write_concatenation(payload, app_dir, out_path):
    """Writes every entry's file from app_dir back to back in index order:
    the bytes the data stream holds. Checks each CRC on the way."""
    with open(out_path, "wb") as out:
        for e in payload.entries:
            with open(os.path.join(app_dir, *e.name.split("\\")), "rb") as f:
                data = f.read()
            if len(data) != e.size or (zlib.crc32(data) or 1) != e.crc32:
                raise SystemExit(f"payload entry {e.name} does not match the staged file")
            out.write(data)
