"""Counting the file-system calls of one warm start with Wine's relay trace."""
import collections
import re
import struct
import subprocess

import measure

# Win32 calls that touch the file system, as kernel32 and kernelbase export them.
# Asking for the module's name or the current directory, or setting the
# library search path, reaches no file.
FILE_FUNCTION = re.compile(r"^(?!GetModuleFileName|GetCurrentDirectory|SetDllDirectory)"
                           r".*(File|Directory|PathName|TempPath|MapViewOf|FindFirst|FindNext)")
# The same work one level down, in ntdll: what reaches the wineserver or the
# Unix file system.
NT_FILE_FUNCTION = re.compile(r"^(Nt|Zw)(Create|Open|Read|Write|Query\w*|Set\w*)File\w*$"
                              r"|^(Nt|Zw)(Query|Set)(Full)?AttributesFile$"
                              r"|^(Nt|Zw)(CreateSection|MapViewOfSection)$")
CALL = re.compile(r"^([0-9a-f]+):[0-9a-f]+:Call ([\w.]+)\.(\w+)\(.*\) ret=([0-9a-f]+)$")


def image_range(exe):
    """(base, end) of the image as its PE header asks for it."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    optional = pe + 24
    base = struct.unpack_from("<Q", head, optional + 24)[0]
    size = struct.unpack_from("<I", head, optional + 56)[0]
    return base, base + size


def trace_warm_start(launcher, prefix, log_path):
    """Runs the launcher once with the relay trace on and counts, for its own
    process: the kernel32/kernelbase file calls made from the launcher's image
    (by function), and the ntdll file calls made by any module in it.
    Keeps the counted lines in log_path."""
    base, end = image_range(launcher)
    env = measure.wine_environment(prefix, debug="+pid,+relay")
    proc = subprocess.Popen([measure.WINE, launcher], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    own_pid = None
    by_function = collections.Counter()
    nt_calls = collections.Counter()
    with open(log_path, "w") as log:
        for raw in proc.stderr:
            m = CALL.match(raw.decode("latin-1").rstrip("\n"))
            if not m:
                continue
            pid, module, function, ret = m.group(1), m.group(2).upper(), m.group(3), int(m.group(4), 16)
            from_image = base <= ret < end
            if own_pid is None and from_image:
                own_pid = pid
            if pid != own_pid:
                continue
            if from_image and module in ("KERNEL32", "KERNELBASE") and FILE_FUNCTION.search(function):
                by_function[function] += 1
                log.write(raw.decode("latin-1"))
            elif module == "NTDLL" and NT_FILE_FUNCTION.match(function):
                nt_calls[function] += 1
    code = proc.wait()
    if code != 0 or own_pid is None:
        raise SystemExit(f"traced warm start failed ({code}) or made no call from its image")
    return {"by_function": dict(by_function), "file_calls": sum(by_function.values()),
            "nt_calls": dict(nt_calls), "nt_file_calls": sum(nt_calls.values())}
