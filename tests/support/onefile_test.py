"""Helpers for the end-to-end tests: build launchers with the packer, make
payload containers by hand, and run Windows programs under Wine through
runner.exe, which sees exact 32-bit exit codes and keeps standard output and
standard error apart.

Every test script runs as its own ctest test (in parallel with the others),
with the tool locations in its environment (see tests/CMakeLists.txt).
Scripts keep their files under fresh_dir(), which is private to the script
and stays after the run for a look (tests/README.md). The payload builders
and the reader here are the only ones: the suites' helpers and
fuzz/make_corpus.py build on them.
"""
import os
import pwd
import re
import shutil
import struct
import subprocess
import sys
import threading
import zlib
from dataclasses import dataclass, field

# Ticks of 100 ns between 1601-01-01 and 1970-01-01.
EPOCH_DIFFERENCE_TICKS = 116444736000000000
ENTRY_SECOND_STRING = 2
ENTRY_LAST = 4

HEADER_NOT_FOUND = b"Error, couldn't find attached data header.\r\n"


def _env(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return value


def test_name():
    """The running script's name without .py: the folder of its files."""
    return os.path.splitext(os.path.basename(sys.argv[0]))[0] or "interactive"


def work_root():
    """$ONEFILE_BUILD_DIR/test-work/<test>: everything this script writes."""
    return os.path.join(_env("ONEFILE_BUILD_DIR"), "test-work", test_name())


def fresh_dir(name):
    """An empty directory work_root()/name (emptied if it was there)."""
    path = os.path.join(work_root(), name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def windows_path(p):
    """A Unix path as Wine sees it through drive Z: (made absolute first).
    A path that already looks like a Windows one is returned unchanged."""
    if re.match(r"^[A-Za-z]:[\\/]", p) or p.startswith("\\\\"):
        return p
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def wine_prefix():
    return _env("ONEFILE_WINEPREFIX")


def _wine_user():
    users = os.path.join(wine_prefix(), "drive_c", "users")
    name = pwd.getpwuid(os.getuid()).pw_name
    if os.path.isdir(os.path.join(users, name)):
        return name
    others = sorted(d for d in os.listdir(users) if d.lower() != "public") if os.path.isdir(users) else []
    return others[0] if others else name


def local_appdata():
    """Unix path of C:\\users\\<user>\\AppData\\Local in the Wine prefix."""
    return os.path.join(wine_prefix(), "drive_c", "users", _wine_user(), "AppData", "Local")


def stamp_of(path):
    """The last-write time in 100-ns ticks since 1601, as Windows sees it."""
    return os.stat(path).st_mtime_ns // 100 + EPOCH_DIFFERENCE_TICKS


def tree(directory):
    """Every regular file under directory: {relative path with '/': bytes}."""
    files = {}
    for root, _dirs, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory).replace(os.sep, "/")] = f.read()
    return files


def demo_app():
    """The demo application folder (demo.exe and its data files)."""
    return _env("ONEFILE_DEMO_APP")


# ---- Building launchers ----------------------------------------------------

def build_launcher(out_exe, app=None, main=None, payload=None, spec=None, company=None,
                   product=None, version=None, runtime=None, extra=()):
    """Builds a launcher with `packer build` and returns out_exe. Give either
    app and main (the folder and its main program, relative to it) or payload
    (a container file to embed as it is). Raises RuntimeError with the
    packer's output when it fails."""
    command = [_env("ONEFILE_PACKER"), "build"]
    if payload is not None:
        command += ["--payload", payload]
    else:
        command += ["--app", app if app is not None else demo_app(),
                    "--main", main if main is not None else "demo.exe"]
    command += ["--out", out_exe]
    for option, value in (("--spec", spec), ("--company", company), ("--product", product),
                          ("--version", version), ("--runtime", runtime)):
        if value is not None:
            command += [option, value]
    command += list(extra)
    os.makedirs(os.path.dirname(os.path.abspath(out_exe)), exist_ok=True)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"packer failed ({done.returncode}): {' '.join(command)}\n"
                           + done.stdout.decode(errors="replace"))
    return out_exe


def zstd_frame(data):
    """One zstd frame of data as the launcher reads it: no content size, no
    checksum (the zstd command-line tool)."""
    done = subprocess.run(["zstd", "-19", "--no-check", "--no-content-size", "-c", "-q"],
                          input=data, stdout=subprocess.PIPE, check=True)
    return done.stdout


def index_entry(name, content=b"", flags=0, crc=None, size=None, second_string=None, raw_name=None):
    """The bytes of one index entry. raw_name replaces the encoded name and
    its NUL as they stand; second_string (with its NUL, or bytes taken as
    they stand) follows the name."""
    if crc is None:
        crc = zlib.crc32(content) or 1
    if size is None:
        size = len(content)
    name_bytes = raw_name if raw_name is not None else name.encode("utf-16-le", "surrogatepass") + b"\0\0"
    entry = struct.pack("<IIQ", flags, crc, size) + name_bytes
    if isinstance(second_string, bytes):
        entry += second_string
    elif second_string is not None:
        entry += second_string.encode("utf-16-le", "surrogatepass") + b"\0\0"
    return entry


def make_payload(entries, index_size=None, data_size=None, total_size_extra=b"", frame=None, trailer=True,
                 index_extra=b""):
    """A payload container built by hand: header, index, data stream, then
    total_size_extra, then the 12-byte trailer (u32 0, u64 total - 8).

    entries: dicts with name (str), content (bytes, default empty) and
    optionally flags (default ENTRY_LAST on the last entry, plus
    ENTRY_SECOND_STRING when second_string is given), crc (default the CRC-32
    of content, 0 stored as 1), size (default len(content)), second_string,
    raw_name (see index_entry). frame: the data stream (default: the
    contents back to back in one zstd frame). index_size and data_size
    override the header fields only; the bytes stay where they are.
    index_extra: bytes after the last entry, inside the index (counted in
    the default index_size)."""
    index = b""
    for i, e in enumerate(entries):
        flags = e.get("flags")
        if flags is None:
            flags = (ENTRY_LAST if i == len(entries) - 1 else 0) | (
                ENTRY_SECOND_STRING if e.get("second_string") is not None else 0)
        index += index_entry(e.get("name", ""), e.get("content", b""), flags, e.get("crc"), e.get("size"),
                             e.get("second_string"), e.get("raw_name"))
    index += index_extra
    if frame is None:
        frame = zstd_frame(b"".join(e.get("content", b"") for e in entries))
    return container(index, frame, index_size, data_size, total_size_extra, trailer)


def container(index, stream, index_size=None, data_size=None, after_stream=b"", trailer=True):
    """The container around index and stream bytes: the 16-byte header
    (fields overridable to break it), the two, after_stream, and the 12-byte
    trailer (u32 0, u64 the size before its u64)."""
    header = struct.pack("<QQ", len(index) if index_size is None else index_size,
                         len(stream) if data_size is None else data_size)
    body = header + index + stream + after_stream
    if trailer:
        body += struct.pack("<I", 0)
        body += struct.pack("<Q", len(body))
    return body


def parse_payload(blob):
    """Reads a well-formed payload as the layout defines it, with none of the
    packer's or the launcher's code. Returns a dict with the header fields,
    the entries (flags, crc32, size, name with backslashes), the frame bytes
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


def app_entries(app_dir, main):
    """Payload entries for a folder, main program first, then every other
    file sorted by path (the packer's order), names with backslashes."""
    files = tree(app_dir)
    order = [main] + sorted(n for n in files if n != main)
    return [{"name": n.replace("/", "\\"), "content": files[n]} for n in order]


def tiny_pe(machine=0x8664, characteristics=0x0022, magic=0x20B):
    """The headers of a Windows executable and nothing else: enough for the
    packer's check of the main program, never started. A DOS header pointing
    at 0x40, the PE signature, a file header without sections and an
    optional header of 0xF0 bytes."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, 0xF0, characteristics)
    optional = struct.pack("<H", magic) + bytes(0xF0 - 2)
    return dos + b"PE\0\0" + file_header + optional


def write_file(path, data):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- Running programs ------------------------------------------------------

@dataclass
class Result:
    code: int                  # exact 32-bit exit code
    stdout: bytes
    stderr: bytes
    peak_working_set: int      # bytes, sampled while the program ran
    elapsed_us: int            # from just before the start to the end
    pid: int = 0
    ctrl_c_sent: bool = False
    ctrl_c_at_us: int = 0
    killed: bool = False
    timed_out: bool = False
    runner_output: str = field(default="", repr=False)

    def lines(self):
        """Standard output as text lines (UTF-8 as the demo writes it)."""
        return self.stdout.decode("utf-8", "surrogateescape").splitlines()


_run_counter = 0
_run_counter_lock = threading.Lock()  # run() may be called from several threads


def _encode(text):
    # The runner reads generalised UTF-8: unpaired surrogates pass too.
    return text.encode("utf-8", "surrogatepass")


# The launcher's line when Wine lost its child in Wine's own start-up, under
# heavy load (CreateProcessW error 1359; none of the child's code ran).
CHILD_LOST_BY_WINE = b"Error, couldn't launch child ([Error 1359] "
START_ATTEMPTS = 3


def run(exe, args=(), cmdline=None, env=None, cwd=None, stdin=None, timeout=120,
        ctrl_c_after_ms=None, kill_after_ms=None):
    """run_once(), made again when Wine lost the launcher's child in its own
    start-up: the launcher makes one attempt, as it should, and the tests
    are not about Wine's load."""
    for attempt in range(1, START_ATTEMPTS + 1):
        try:
            result = run_once(exe, args, cmdline, env, cwd, stdin, timeout, ctrl_c_after_ms, kill_after_ms)
        except RunnerLost:
            if attempt == START_ATTEMPTS:
                raise
            continue
        if result.code != 2 or not result.stderr.startswith(CHILD_LOST_BY_WINE) or attempt == START_ATTEMPTS:
            return result


class RunnerLost(RuntimeError):
    """Wine ended the runner before its own code ran: it made none of its
    files, so the program it was to start never started."""


def run_once(exe, args=(), cmdline=None, env=None, cwd=None, stdin=None, timeout=120,
             ctrl_c_after_ms=None, kill_after_ms=None):
    """Runs a Windows program through runner.exe and returns a Result.

    exe, cwd and a stdin path are Unix or Windows paths (Unix ones are
    converted with windows_path()); args are passed as they are, quoted by
    the standard rule (an empty one as ""). cmdline, when given, is the exact
    command line instead (exe is still the program started). env: variables
    to set, a value of None removes the variable. stdin: None (the NUL
    device), bytes (the content) or a path. timeout in seconds: the program
    is terminated after it (Result.timed_out)."""
    global _run_counter
    with _run_counter_lock:
        _run_counter += 1
        number = _run_counter
    work = fresh_dir(os.path.join("runs", str(number)))
    out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
    options = ["--out", windows_path(out_path), "--err", windows_path(err_path),
               "--timeout", str(int(timeout * 1000))]
    if stdin is not None:
        if isinstance(stdin, (bytes, bytearray)):
            stdin = write_file(os.path.join(work, "stdin"), bytes(stdin))
        options += ["--in", windows_path(stdin)]
    if cwd is not None:
        options += ["--cwd", windows_path(cwd)]
    for name, value in (env or {}).items():
        options += ["--unset", name] if value is None else ["--set", f"{name}={value}"]
    if cmdline is not None:
        options += ["--cmdline-file", windows_path(write_file(os.path.join(work, "cmdline"), _encode(cmdline)))]
    if ctrl_c_after_ms is not None:
        options += ["--ctrl-c-after", str(int(ctrl_c_after_ms))]
    if kill_after_ms is not None:
        options += ["--kill-after", str(int(kill_after_ms))]
    program = windows_path(exe)
    options += ["--", program] + list(args)
    options_file = write_file(os.path.join(work, "options"), b"\0".join(_encode(o) for o in options))

    command = [_env("ONEFILE_WINE"), _env("ONEFILE_RUNNER"), "--options-file", windows_path(options_file)]
    # Files, not pipes: a descendant that outlives the program (after
    # kill_after_ms, say) inherits the runner's Unix descriptors, and a pipe
    # would keep this call (and ctest) waiting until that descendant ends.
    report_path = os.path.join(work, "runner-report")
    with open(report_path, "wb") as report_file, open(report_path + "-errors", "wb") as errors_file:
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=report_file,
                                  stderr=errors_file, timeout=timeout + 60)
        except subprocess.TimeoutExpired as e:
            raise RuntimeError(f"runner did not end: {command}") from e
    with open(report_path, "rb") as f:
        report = f.read().decode(errors="replace")
    values = dict(line.split("=", 1) for line in report.splitlines() if "=" in line)
    if done.returncode != 0 or "exit" not in values:
        with open(report_path + "-errors", "rb") as f:
            errors = f.read().decode(errors="replace")
        # The runner makes the program's output files before it starts it.
        lost = not report and not errors and not os.path.exists(out_path) and not os.path.exists(err_path)
        failure = RunnerLost if lost else RuntimeError
        raise failure(f"runner failed ({done.returncode}) for {program}:\n{report}{errors}")
    with open(out_path, "rb") as f:
        out = f.read()
    with open(err_path, "rb") as f:
        err = f.read()
    return Result(code=int(values["exit"]), stdout=out, stderr=err,
                  peak_working_set=int(values.get("peak_working_set", 0)),
                  elapsed_us=int(values.get("elapsed_us", 0)), pid=int(values.get("pid", 0)),
                  ctrl_c_sent=values.get("ctrl_c_sent") == "1", ctrl_c_at_us=int(values.get("ctrl_c_at_us", 0)),
                  killed=values.get("killed") == "1", timed_out=values.get("timed_out") == "1",
                  runner_output=report)


# ---- The demo application's report -----------------------------------------

@dataclass
class DemoReport:
    args: list            # as the C run time split the command line (__wargv)
    shell_args: list      # as CommandLineToArgvW split GetCommandLineW()
    cmdline: str
    env: dict             # the six TOLVEN_* variables and every --print-env name: str, or None when absent
    exe: str
    cwd: str
    pid: int
    ctrl_events: list
    ended: bool           # the demo reached its end (it was not terminated)


_ESCAPE = re.compile(r"%u([0-9A-F]{4})|%([0-9A-F]{2})")


def _unescape(text):
    return _ESCAPE.sub(lambda m: chr(int(m.group(1) or m.group(2), 16)), text)


def processes_naming(text):
    """Ids of the Unix processes whose command line contains text (Wine shows
    a process's Windows command line there)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def parse_demo(stdout):
    """Reads demo.exe's report from its standard output (bytes). Lines that
    are not the demo's own (the launcher's messages, say) are ignored."""
    report = DemoReport([], [], "", {}, "", "", 0, [], False)
    for line in stdout.decode("utf-8", "surrogateescape").split("\n"):
        line = line.rstrip("\r")
        key, sep, value = line.partition("=")
        m = re.match(r"^(arg|shell_arg)\[(\d+)\]$", key)
        if m and sep:
            getattr(report, "args" if m.group(1) == "arg" else "shell_args").append(_unescape(value))
        elif key.startswith("env[") and key.endswith("]") and sep:
            report.env[_unescape(key[4:-1])] = _unescape(value)
        elif line.startswith("env[") and line.endswith("] absent"):
            report.env[_unescape(line[4:-len("] absent")])] = None
        elif key in ("cmdline", "exe", "cwd") and sep:
            setattr(report, key, _unescape(value))
        elif key == "pid" and sep:
            report.pid = int(value)
        elif key == "ctrl_event" and sep:
            report.ctrl_events.append(int(value))
        elif line == "end":
            report.ended = True
    return report
