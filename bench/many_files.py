"""The many-file workload: a tree of a few thousand small files a few levels
deep, laid out like a package folder of a script runtime, and its floor
program (bench/unpack_floor.cpp) that does the least per-file work an
unpacking through temporary names needs."""
import math
import os
import random
import shutil

# Words of the made-up sources: enough of them that the text compresses the
# way program text does (about 4:1 at level 19), not to nothing.
_SYLLABLES = ["ar", "be", "ca", "de", "el", "fo", "ga", "hi", "io", "ju", "ka", "lo", "mi", "no",
              "op", "pu", "qu", "re", "si", "ta", "ul", "ve", "wa", "xi", "yo", "ze"]
_KEYWORDS = ["const", "let", "function", "return", "if", "else", "for", "of", "new", "this",
             "module.exports", "require", "async", "await", "=>", "=", "===", "(", ")", "{", "}",
             ";", ",", ".", "[", "]", "+", "null", "true", "false", "undefined"]
_FOLDERS = ["lib", "dist", "src", "types", "esm", "cjs", "internal", "util", "test"]
_LEAVES = [".js", ".js", ".js", ".mjs", ".d.ts", ".json", ".map", ".md"]


def _words(rng, n):
    return ["".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(2, 4))) for _ in range(n)]


def _text(rng, vocabulary, size):
    """About size bytes of source-like lines."""
    tokens = rng.choices(vocabulary, k=size // 4 + 8)
    out, line, length = [], [], 0
    for token in tokens:
        line.append(token)
        length += len(token) + 1
        if length > rng.randint(30, 100):
            out.append("  " * rng.randint(0, 4) + " ".join(line))
            line, length = [], 0
    data = ("\n".join(out) + "\n").encode()
    return (data * (size // max(len(data), 1) + 1))[:size]


def _size(rng, low, high):
    """Log-uniform between low and high bytes: many small files, some large."""
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def stage_many_files(demo_app, target, files=3000, low=1024, high=65536, seed=14):
    """Makes the tree anew under target: the demo application (its main
    program first in the payload) plus `files` generated files of low..high
    bytes under node_modules, packages with folders two to four levels deep
    and some nested packages. Returns (files, folders) of what it generated."""
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(demo_app, target)
    rng = random.Random(seed)
    vocabulary = _words(rng, 1500) + _KEYWORDS * 20
    names = set()
    made = 0
    while made < files:
        package = "node_modules/" + "-".join(_words(rng, rng.randint(1, 2)))
        if rng.random() < 0.25:
            package += "/node_modules/" + _words(rng, 1)[0]
        # Each package has a few folders of its own, one to three levels deep.
        places = [[]] + [[rng.choice(_FOLDERS) for _ in range(rng.choice([1, 1, 2, 3]))]
                         for _ in range(rng.randint(0, 3))]
        for _ in range(rng.randint(5, 60)):
            if made == files:
                break
            name = "/".join([package] + rng.choice(places) + [_words(rng, 1)[0] + rng.choice(_LEAVES)])
            if name.lower() in names:
                continue
            names.add(name.lower())
            path = os.path.join(target, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(_text(rng, vocabulary, _size(rng, low, high)))
            made += 1
    folders = {os.path.dirname(n) for n in names}
    return made, len(folders)


def stage_one_folder(demo_app, target, files, low=1024, high=16384, seed=4):
    """The demo application plus `files` generated files in one folder."""
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(demo_app, target)
    rng = random.Random(seed)
    vocabulary = _words(rng, 1500) + _KEYWORDS * 20
    folder = os.path.join(target, "many")
    os.makedirs(folder)
    for i in range(files):
        with open(os.path.join(folder, f"file{i:05d}.js"), "wb") as f:
            f.write(_text(rng, vocabulary, _size(rng, low, high)))
    return files


def write_floor_list(payload, path):
    """The floor program's list: one "<size> TAB <name>" line per entry."""
    with open(path, "wb") as f:
        for e in payload.entries:
            f.write(f"{e.size}\t{e.name}\n".encode())
