"""Counting the Unix system calls of a Windows program under Wine with strace:
what a start costs per file below Win32, where Wine's file-name lookups show."""
import collections
import os
import shutil
import subprocess

import measure

# The calls that show where per-file time goes under Wine.
SHOWN = ("openat", "getdents64", "newfstatat", "fstat", "statx", "lstat", "stat", "rename", "renameat2",
         "mkdir", "write", "pwrite64", "read", "close", "utimensat", "futimesat", "fchmod", "unlink",
         "mmap", "munmap", "ioctl", "fcntl", "lseek")


def available():
    return shutil.which("strace") is not None


def count_syscalls(program, args, env, out_path):
    """Runs the program once under strace -f -c (every thread and process it
    starts). Returns a Counter of calls by name, errors included."""
    done = subprocess.run(["strace", "-f", "-c", "-U", "name,calls,errors", "-o", out_path,
                           measure.WINE, program, *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        raise SystemExit(f"traced run of {program} failed ({done.returncode})")
    calls = collections.Counter()
    with open(out_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[1].isdigit() and not fields[0].startswith("-") \
                    and fields[0] != "total":
                calls[fields[0]] += int(fields[1])
    os.remove(out_path)
    return calls


def per_file(calls, baseline, files):
    """(name, per-file count) of the shown calls, calls minus a baseline run
    that does everything but the files."""
    rows = []
    for name in SHOWN:
        extra = calls.get(name, 0) - baseline.get(name, 0)
        if calls.get(name, 0):
            rows.append((name, extra / files))
    total = sum(calls.values()) - sum(baseline.values())
    return rows, total / files
