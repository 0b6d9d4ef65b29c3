"""Every call that the fault seam and the timing build must see goes through
the call table (diagnostics/calls.h): read from the objects of the seam
runtime's paths and payload folders, where a row's call is an indirect call
through call_rows() and any other call shows as an import of its own.

A call written as Name(...) instead of CALL(Name)(...) compiles and runs,
and escapes both builds without a sound: here it fails, as does a new
system call that is neither a row nor listed below as touching no file.

Usage: test_call_table.py NM OBJECT..."""
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.environ["ONEFILE_SOURCE_DIR"]

# The system calls of paths/ and payload/ that touch no file, no folder and
# not the clock a stamp or {TIME} reads: these need no row. Anything that
# opens, reads, writes, moves, removes, lists or asks about a file does.
NO_FILE_CALLS = {
    "GetLastError", "SetLastError", "GetCurrentProcess", "Sleep",
    "OpenProcess", "WaitForSingleObject", "GetProcessTimes",
    "CompareStringOrdinal", "LCMapStringW",
    "CreateMutexW", "ReleaseMutex",
    "GetEnvironmentVariableW", "SetEnvironmentVariableW", "_wputenv",
    "GetModuleFileNameW", "GetModuleHandleW", "GetProcAddress",
    "GetTempPathW", "SHGetFolderPathW", "QueryPerformanceCounter",
}

DIRECT = "called directly, not as CALL(name)(...)"
UNKNOWN = "new system calls: give each a row in diagnostics/calls.h, or list it in NO_FILE_CALLS if it touches no file"


def table_rows():
    with open(os.path.join(SOURCE, "diagnostics", "calls.h")) as f:
        text = f.read()
    block = text[text.index("#define LAUNCHER_CALLS(ROW)"):]
    block = block[:block.index("// clang-format on")]
    return set(re.findall(r"ROW\((\w+)\)", block))


def undefined_symbols(nm, path):
    out = subprocess.run([nm, "-u", path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


class CallTable(unittest.TestCase):
    nm = None
    objects = []

    def test_objects_call_files_only_through_the_table(self):
        rows = table_rows()
        self.assertIn("DeleteFileW", rows)
        self.assertTrue(self.objects, "no objects given")
        through_table = 0
        for path in self.objects:
            name = os.path.basename(path)
            with self.subTest(name):
                symbols = undefined_symbols(self.nm, path)
                through_table += "_Z9call_rowsv" in symbols
                called = {s[len("__imp_"):] if s.startswith("__imp_") else s for s in symbols}
                imports = {s[len("__imp_"):] for s in symbols if s.startswith("__imp_")}
                found = {DIRECT: sorted(called & rows), UNKNOWN: sorted(imports - rows - NO_FILE_CALLS)}
                self.assertEqual(found, {DIRECT: [], UNKNOWN: []}, name)
        # The objects are those of a build with the table, not the shipped one.
        self.assertGreater(through_table, 0)


if __name__ == "__main__":
    CallTable.nm = sys.argv[1]
    CallTable.objects = sys.argv[2:]
    unittest.main(argv=sys.argv[:1])
