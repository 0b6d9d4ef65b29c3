#!/usr/bin/env python3
"""Assembles the demo application folder: the main program and a few data
files that exercise the unpacking (nested folders, an empty file, a file
name outside ASCII, an incompressible file spanning several decoder windows
and a compressible one)."""
import os
import shutil
import sys


def pseudo_random_bytes(count, state=0x2545F491):
    # Fixed xorshift sequence: the same bytes on every build.
    out = bytearray()
    while len(out) < count:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += state.to_bytes(4, "little")
    return bytes(out[:count])


def files():
    yield "data/readme.txt", (
        "Demo application data.\r\n"
        "The launcher unpacks this folder next to demo.exe and runs demo.exe.\r\n"
    ).encode()
    yield "data/images/logo.bin", pseudo_random_bytes(300_000)
    yield "data/empty.dat", b""
    yield "data/Grüße.txt", "Grüße aus dem Paket\r\n".encode()
    yield "data/notes/words.txt", b"".join(
        b"line %06d of a compressible text file\r\n" % i for i in range(12_000))


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    shutil.copyfile(program, os.path.join(out_dir, "demo.exe"))
    for name, content in files():
        path = os.path.join(out_dir, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
