"""What the stress tests share: the benchmark application (bench/workload.py)
staged and packed, with the packed payload kept between runs; trees compared
by content hash; and the temporary files an interrupted unpacking leaves."""
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from onefile_test import *  # noqa: E402,F401,F403
from onefile_test import _env  # noqa: E402

sys.path.insert(0, os.path.join(_env("ONEFILE_SOURCE_DIR"), "bench"))
import workload  # noqa: E402

# "<final>.tmp<pid>": the launcher's temporary name, and nothing else it writes.
TEMPORARY = re.compile(r"\.tmp(\d+)$")
CHILD_EXIT = 7
KILLED_EXIT = 0xDEAD  # what runner.exe terminates a program with


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def hashed_tree(directory):
    """{relative path with '/': sha256} of every regular file, temporaries
    included."""
    hashes = {}
    for root, _dirs, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            hashes[os.path.relpath(path, directory).replace(os.sep, "/")] = file_digest(path)
    return hashes


def split_temporaries(hashes):
    """(final files, temporary files) of a hashed_tree() result."""
    finals = {n: h for n, h in hashes.items() if not TEMPORARY.search(n)}
    return finals, {n: h for n, h in hashes.items() if TEMPORARY.search(n)}


def temporary_pid(name):
    return int(TEMPORARY.search(name).group(1))


def final_name(temporary):
    return temporary[:temporary.rindex(".tmp")]


def stage_workload(target):
    """The benchmark application (the demo program as main, about 100 real
    libraries) staged into target. @return its hashed_tree()."""
    workload.stage_application(demo_app(), target)
    return hashed_tree(target)


def packed_payload(app_dir, hashes, name):
    """The payload of app_dir (main demo.exe) at the packer's default level.

    Packing the benchmark application takes most of a minute, so the payload
    is kept under the build tree, named by a hash of everything it is made
    of: the files' contents and the packer itself. The packer's output is
    byte-identical for the same inputs, so a kept payload is the one a new
    packing would give. A lock lets tests that run at once pack it once."""
    key = hashlib.sha256()
    key.update(file_digest(_env("ONEFILE_PACKER")).encode())
    for rel in sorted(hashes):
        key.update(f"{rel}\0{hashes[rel]}\0".encode())
    store = os.path.join(_env("ONEFILE_BUILD_DIR"), "test-work", "stress-payloads")
    os.makedirs(store, exist_ok=True)
    path = os.path.join(store, f"{name}-{key.hexdigest()[:20]}.payload")
    with open(os.path.join(store, name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            for old in os.listdir(store):
                if old.startswith(name + "-") and old.endswith(".payload"):
                    os.remove(os.path.join(store, old))
            partial = path + ".partial"
            command = [_env("ONEFILE_PACKER"), "payload", "--app", app_dir, "--main", "demo.exe", "--out", partial]
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            if done.returncode != 0:
                raise RuntimeError("packer payload failed: " + done.stdout.decode(errors="replace"))
            os.replace(partial, path)
    return path


def launcher_in(folder, payload, runtime=None):
    """A launcher of payload at folder/launcher.exe whose cache is
    folder/cache, private to folder."""
    # The windowed launcher, as these figures were first measured with; a
    # console one would share its console events with the demo, which under
    # Wine dies of them at once with exit code 0 before it prints anything.
    exe = build_launcher(os.path.join(folder, "launcher.exe"), payload=payload, spec="{PROGRAM_DIR}\\cache",
                         runtime=runtime, extra=["--subsystem", "windows"])
    return exe, os.path.join(folder, "cache")


def wipe(directory):
    shutil.rmtree(directory, ignore_errors=True)
