#!/usr/bin/env python3
"""What the packer learns from the application itself: the launcher takes
the main program's subsystem (a console program gives a console launcher
that a shell waits for), its identity from the main program's version
information (else the launcher's name, no company), and warns of DLLs that
a program imports but neither the folder nor Windows provides. Names of a
--payload pass the rules of a folder's, two tools with equal file names
get folders of their own, and a launcher is built and runs with no tool
chain at hand. Fixtures are small C programs built here with mingw-w64."""
import json
import os
import shutil
import subprocess
import unittest

from onefile_test import (build_launcher, demo_app, fresh_dir, local_appdata, make_payload, run, tiny_pe, tree,
                          windows_path, write_file)
from packer_support import listed_fields, packer

CC = "x86_64-w64-mingw32-gcc"
CMD = "C:\\windows\\system32\\cmd.exe"


def compile_c(out, source, *options, resources=None):
    folder = os.path.dirname(out)
    os.makedirs(folder, exist_ok=True)
    c_file = write_file(out + ".c", source.encode())
    objects = []
    if resources is not None:
        rc = write_file(out + ".rc", resources.encode())
        objects.append(out + ".res.o")
        subprocess.run(["x86_64-w64-mingw32-windres", rc, "-o", objects[0]], check=True)
    subprocess.run([CC, "-O1", "-s", "-o", out, c_file, *objects, *options], check=True)
    os.remove(c_file)
    for leftover in objects + ([out + ".rc"] if resources is not None else []):
        os.remove(leftover)
    return out


def dry_run(*args):
    code, out, err = packer("build", "--dry-run", "--json", *args)
    return code, json.loads(out) if out else None, err


class Subsystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.windowed = fresh_dir("windowed app")
        compile_c(os.path.join(cls.windowed, "win.exe"),
                  "#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d)"
                  "{ return 3; }\n", "-mwindows")

    def test_the_main_programs_subsystem_by_default_and_the_option_over_it(self):
        rows = [
            # app, main, options, subsystem, where from
            (demo_app(), "demo.exe", [], "console", "main program"),
            (demo_app(), "demo.exe", ["--subsystem", "windows"], "windows", "--subsystem"),
            (self.windowed, "win.exe", [], "windows", "main program"),
            (self.windowed, "win.exe", ["--subsystem", "console"], "console", "--subsystem"),
        ]
        for number, (app, main, options, subsystem, source) in enumerate(rows):
            with self.subTest(main=main, options=options):
                exe = os.path.join(fresh_dir("subsystem-%d" % number), "Tool.exe")
                code, plan, err = dry_run("--app", app, "--main", main, "--out", exe, *options)
                self.assertEqual((code, plan["subsystem"], plan["subsystem_from"]), (0, subsystem, source), err)
                code, out, err = packer("build", "--app", app, "--main", main, "--out", exe, "--level", "1",
                                        *options)
                self.assertEqual(code, 0, err)
                self.assertIn("packer: %s launcher (%s); " % (subsystem, source), err)
                code, out, err = packer("list", exe)
                self.assertEqual((code, listed_fields(out)["subsystem"]), (0, subsystem), err)
                code, out, err = packer("list", "--json", exe)
                self.assertEqual((code, json.loads(out)["launcher"]["subsystem"]), (0, subsystem), err)
        code, _, err = packer("build", "--app", demo_app(), "--main", "demo.exe", "--subsystem", "gui",
                              "--out", os.path.join(fresh_dir("subsystem-bad"), "x.exe"))
        self.assertEqual(code, 2)
        self.assertIn("--subsystem must be windows or console: 'gui'", err)

    def test_cmd_waits_for_a_console_launcher_and_reads_its_code(self):
        # Commands from a file, as a script or a pipe feeds a shell. Under
        # Wine a windowed program is not waited for and its code is lost.
        for subsystem, code_seen, waited in (("console", 7, True), ("windows", 0, False)):
            with self.subTest(subsystem=subsystem):
                folder = fresh_dir("cmd-" + subsystem)
                exe = build_launcher(os.path.join(folder, "Demo.exe"), spec="{PROGRAM_DIR}\\cache",
                                     extra=["--subsystem", subsystem, "--level", "1"])
                script = "%s --exit 7\r\necho after=%%errorlevel%%\r\nexit\r\n" % windows_path(exe)
                result = run(CMD, [], stdin=script.encode())
                self.assertEqual(result.code, 0, result.stderr)
                out = result.stdout.decode(errors="replace")
                self.assertIn("after=%d\r\n" % code_seen, out)
                if waited:
                    self.assertLess(out.index("\nend\n"), out.index("after="), out)


VERSIONED_RC = """1 VERSIONINFO
FILEVERSION 4,5,6,7
PRODUCTVERSION 4,5,0,9
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "CompanyName", "Acme Tools"
      VALUE "ProductName", "Grinder"
      VALUE "LegalCopyright", "(C) 2026 Acme Tools"
      VALUE "FileDescription", "The grinder"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""


def version_strings(exe):
    code, out, err = packer("list", "--json", exe)
    assert code == 0, err
    return json.loads(out)["launcher"]["version_strings"]


class Identity(unittest.TestCase):
    def test_defaults_from_the_main_programs_version_information(self):
        app = fresh_dir("versioned app")
        compile_c(os.path.join(app, "grind.exe"), "int main(void) { return 0; }\n", resources=VERSIONED_RC)
        exe = os.path.join(fresh_dir("versioned"), "Grind Tool.exe")
        code, out, err = packer("build", "--app", app, "--main", "grind.exe", "--out", exe, "--level", "1")
        self.assertEqual(code, 0, err)
        self.assertIn("company 'Acme Tools' (main program), product 'Grinder' (main program), "
                      "version 4.5.0.9 (main program)", err)
        strings = version_strings(exe)
        self.assertEqual(strings, {"CompanyName": "Acme Tools", "ProductName": "Grinder",
                                   "FileDescription": "Grinder", "LegalCopyright": "(C) 2026 Acme Tools",
                                   "ProductVersion": "4.5.0.9", "FileVersion": "4.5.0.9",
                                   "OriginalFilename": "Grind Tool.exe", "InternalName": "Grind Tool"})
        # Options still win, one at a time; the old fixed texts are theirs to give.
        code, out, err = packer("build", "--app", app, "--main", "grind.exe", "--out", exe, "--level", "1",
                                "--company", "Halvorn, LLC", "--version", "3.8.1")
        self.assertEqual(code, 0, err)
        strings = version_strings(exe)
        self.assertEqual((strings["CompanyName"], strings["ProductName"], strings["FileVersion"],
                          strings["LegalCopyright"]),
                         ("Halvorn, LLC", "Grinder", "3.8.1.0", "Copyright (C) Halvorn, LLC"))

    def test_a_runtime_the_description_and_version_texts(self):
        # A main program given --arg is a runtime: its version information
        # names the runtime (node.exe says "Node.js"), not the application.
        app = fresh_dir("runtime app")
        compile_c(os.path.join(app, "grind.exe"), "int main(void) { return 0; }\n", resources=VERSIONED_RC)
        exe = os.path.join(fresh_dir("runtime"), "My App.exe")
        base = ["--app", app, "--main", "grind.exe", "--out", exe]
        runtime = ["--arg", "{APP_DIR}\\app.js"]
        rows = [
            ([], ("Acme Tools", "Grinder", "4.5.0.9", "4.5.0.9", "Grinder", "(C) 2026 Acme Tools")),
            (runtime, (None, "My App", "0.0.0.0", "0.0.0.0", "My App", None)),
            (runtime + ["--description", "Grinds things"], (None, "My App", "0.0.0.0", "0.0.0.0", "Grinds things",
                                                           None)),
            (runtime + ["--version", "1.2.3-beta"], (None, "My App", "1.2.3.0", "1.2.3-beta", "My App", None)),
            (runtime + ["--version", "2024.1"], (None, "My App", "2024.1.0.0", "2024.1.0.0", "My App", None)),
            (runtime + ["--version", "7rc1"], (None, "My App", "7.0.0.0", "7rc1", "My App", None)),
        ]
        for options, (company, product, version, text, description, copyright) in rows:
            with self.subTest(options=options):
                code, plan, err = dry_run(*base, *options)
                self.assertEqual(code, 0, err)
                identity = plan["identity"]
                self.assertEqual((identity["company"], identity["product"], identity["version"],
                                  identity["version_text"], identity["description"], identity["copyright"]),
                                 (company, product, version, text, description, copyright))
                self.assertIn("\\" + text + "-########", plan["target_directory"]["spec"])
        # The folder is named by the options or the launcher, never by what
        # the main program says of itself.
        code, plan, err = dry_run(*base, "--company", "Acme")
        self.assertEqual((code, plan["identity"]["product"]), (0, "Grinder"), err)
        self.assertEqual(plan["target_directory"]["spec"], "{CACHE_DIR}\\Acme\\My App\\4.5.0.9-########")
        # What the launcher carries: the version strings and {VERSION} keep
        # the text, the fixed version takes its numbers.
        code, _, err = packer("build", *base, *runtime, "--version", "1.2.3-beta", "--description", "Grinds things",
                              "--level", "1", "--spec", "{CACHE_DIR}\\x\\{VERSION}")
        self.assertEqual(code, 0, err)
        self.assertEqual(version_strings(exe), {
            "ProductName": "My App", "FileDescription": "Grinds things", "ProductVersion": "1.2.3-beta",
            "FileVersion": "1.2.3-beta", "OriginalFilename": "My App.exe", "InternalName": "My App"})
        code, listing, err = packer("list", exe)
        self.assertIn("version_fixed: file 1.2.3.0, product 1.2.3.0,", listing)
        self.assertIn("unpacks_to: %LOCALAPPDATA%\\x\\1.2.3-beta,", listing)
        for version, why in (("beta", "must be 1 to 4 numbers"), ("1.2.3-beta/x", "cannot name a folder"),
                             ("1.2-" + "b" * 40, "cannot name a folder"), ("1.2 ", "cannot name a folder"),
                             ("70000-x", "must be 1 to 4 numbers")):
            with self.subTest(version=version):
                code, plan, err = dry_run(*base, *runtime, "--version", version)
                self.assertEqual(code, 2, err)
                self.assertIn(why, plan["refusals"][0]["message"])

    def test_without_version_information_the_launchers_name_and_no_company(self):
        exe = os.path.join(fresh_dir("plain"), "tool.exe")
        code, plan, err = dry_run("--app", demo_app(), "--main", "demo.exe", "--out", exe)
        self.assertEqual((code, plan["identity"]), (0, {
            "company": None, "company_from": "none", "product": "tool", "product_from": "launcher file name",
            "version": "0.0.0.0", "version_from": "none", "version_text": "0.0.0.0", "description": "tool",
            "copyright": None}), err)
        code, _, err = packer("build", "--app", demo_app(), "--main", "demo.exe", "--out", exe, "--level", "1")
        self.assertEqual(code, 0, err)
        self.assertIn("no company, product 'tool' (launcher file name), version 0.0.0.0 "
                      "(none given, none in the main program)", err)
        self.assertEqual(version_strings(exe), {
            "ProductName": "tool", "FileDescription": "tool", "ProductVersion": "0.0.0.0",
            "FileVersion": "0.0.0.0", "OriginalFilename": "tool.exe", "InternalName": "tool"})
        # A spec that wants a company has none to take.
        code, plan, err = dry_run("--app", demo_app(), "--main", "demo.exe", "--out", exe,
                                  "--spec", "{CACHE_DIR}\\{COMPANY}\\x")
        self.assertEqual(code, 2, err)
        self.assertIn("uses {COMPANY}, but the launcher has no company", plan["refusals"][0]["message"])


class MissingDlls(unittest.TestCase):
    """A main program that imports a DLL of its own, and that DLL importing
    another: packed with and without them."""

    @classmethod
    def setUpClass(cls):
        build = fresh_dir("dll build")
        compile_c(os.path.join(build, "deep.dll"), "__declspec(dllexport) int deep(void) { return 40; }\n",
                  "-shared")
        compile_c(os.path.join(build, "helper.dll"),
                  "int deep(void);\n__declspec(dllexport) int helper(void) { return deep() + 2; }\n",
                  "-shared", os.path.join(build, "deep.dll"))
        compile_c(os.path.join(build, "app.exe"), "int helper(void);\nint main(void) { return helper(); }\n",
                  os.path.join(build, "helper.dll"))
        cls.build = build

    def app(self, name, files):
        folder = fresh_dir(name)
        for source, target in files:
            os.makedirs(os.path.dirname(os.path.join(folder, target)), exist_ok=True)
            shutil.copyfile(os.path.join(self.build, source), os.path.join(folder, target))
        return folder

    def test_each_missing_dll_is_named_with_who_imports_it(self):
        rows = [
            # files (built name, packed name), warnings, exit code of a start
            # (STATUS_DLL_NOT_FOUND when a DLL is missing; a Unix shell sees 53)
            ([("app.exe", "app.exe"), ("helper.dll", "helper.dll"), ("deep.dll", "deep.dll")], [], 42),
            ([("app.exe", "app.exe")], ["'helper.dll', imported by 'app.exe', "], 0xC0000135),
            ([("app.exe", "bin\\app.exe"), ("helper.dll", "bin\\HELPER.DLL")],
             ["'deep.dll', imported by 'bin\\HELPER.DLL', "], 0xC0000135),
            # Beside the main program counts, wherever the importer lies.
            ([("app.exe", "app.exe"), ("helper.dll", "helper.dll"), ("deep.dll", "deep.dll"),
              ("helper.dll", "plugins\\helper.dll")], [], 42),
        ]
        for number, (files, warned, code) in enumerate(rows):
            with self.subTest(files=[target for _, target in files]):
                app = self.app("dll app %d" % number, [(s, t.replace("\\", "/")) for s, t in files])
                main = files[0][1].replace("\\", "/")
                exe = os.path.join(fresh_dir("dll-%d" % number), "App.exe")
                code_, plan, err = dry_run("--app", app, "--main", main, "--out", exe)
                self.assertEqual(code_, 0, err)
                warnings = [w for w in plan["warnings"] if "is not in the application" in w]
                self.assertEqual(len(warnings), len(warned), warnings)
                for warning, start in zip(warnings, warned):
                    self.assertTrue(warning.startswith(start), warning)
                build_launcher(exe, app=app, main=main, spec="{PROGRAM_DIR}\\cache", extra=["--level", "1"])
                self.assertEqual(run(exe).code, code)

    def test_system_dlls_and_api_sets_are_not_reported_and_a_payload_is_read_too(self):
        build = fresh_dir("api set build")
        write_file(os.path.join(build, "set.def"), b"LIBRARY api-ms-win-core-synch-l1-2-0.dll\nEXPORTS\nWakeByAddressAll\n")
        subprocess.run(["x86_64-w64-mingw32-dlltool", "-d", os.path.join(build, "set.def"),
                        "-l", os.path.join(build, "libset.a")], check=True)
        app = fresh_dir("api set app")
        compile_c(os.path.join(app, "app.exe"),
                  "__declspec(dllimport) void WakeByAddressAll(void *);\n"
                  "__declspec(dllimport) int MessageBoxA(void *, const char *, const char *, unsigned);\n"
                  "int main(void) { WakeByAddressAll(0); MessageBoxA(0, 0, 0, 0); return 0; }\n",
                  os.path.join(build, "libset.a"), "-luser32", "-lshell32")
        code, plan, err = dry_run("--app", app, "--main", "app.exe", "--out", os.path.join(build, "A.exe"))
        self.assertEqual((code, plan["warnings"]), (0, []), err)
        # The same application lacking its DLL, embedded as a payload.
        payload = os.path.join(fresh_dir("dll payload"), "app.payload")
        code, _, err = packer("payload", "--app", self.app("dll payload app", [("app.exe", "app.exe")]),
                              "--main", "app.exe", "--out", payload)
        self.assertEqual(code, 0, err)
        code, plan, err = dry_run("--payload", payload, "--out", os.path.join(build, "P.exe"))
        self.assertEqual(code, 0, err)
        self.assertTrue(any(w.startswith("'helper.dll', imported by 'app.exe', ") for w in plan["warnings"]),
                        plan["warnings"])


class PayloadNames(unittest.TestCase):
    def test_names_of_a_payload_follow_the_rules_of_a_folder(self):
        rows = [
            # a second entry's name (besides demo.exe), or two of them; the refusal's words
            (["..\\..\\x"], "'..\\..\\x': name has a '..' part, which leads out of the folder it names"),
            (["a\\.\\b"], "'a\\.\\b': name has a '.' part"),
            (["demo.exe."], "'demo.exe.': name ends in a dot or a space"),
            (["DEMO.EXE"], "names differ only in letter case: 'demo.exe' and 'DEMO.EXE'"),
            (["a\\\\b"], "'a\\\\b': name has an empty part"),
            (["\\x"], "'\\x': name has an empty part"),
            (["C:\\x"], "'C:\\x': name holds a character Windows does not allow"),
            (["sub\\con.txt"], "name is the Windows device name CON"),
            (["a", "A\\b"], "file 'a' has the name of a folder of 'A\\b'"),
            (["ok\\data.txt"], None),
        ]
        folder = fresh_dir("payload names")
        for number, (names, refusal) in enumerate(rows):
            with self.subTest(names=names):
                entries = [{"name": "demo.exe", "content": tiny_pe()}] + [
                    {"name": name, "content": b"x"} for name in names]
                payload = write_file(os.path.join(folder, "%d.payload" % number), make_payload(entries))
                exe = os.path.join(folder, "%d.exe" % number)
                code, _, err = packer("build", "--payload", payload, "--out", exe, "--level", "1")
                if refusal is None:
                    self.assertEqual(code, 0, err)
                    continue
                self.assertEqual(code, 1, err)
                self.assertIn("packer: error: --payload '%s': " % payload, err)
                self.assertIn(refusal, err)
                self.assertIn("(the rule of --app's names; pack the folder again with names Windows holds)", err)
                self.assertFalse(os.path.exists(exe))
                code, _, err = packer("build", "--payload", payload, "--out", exe, "--unchecked")
                self.assertEqual(code, 0, err)
                self.assertIn("(embedded anyway: --unchecked)", err)


class TwoTools(unittest.TestCase):
    def test_equal_file_names_under_other_launcher_names_get_folders_of_their_own(self):
        apps = {}
        for name, source in (("first", os.path.join(demo_app(), "demo.exe")),
                             ("second", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/find.exe")):
            apps[name] = fresh_dir("tool " + name)
            shutil.copyfile(source, os.path.join(apps[name], "tool.exe"))
        folder = fresh_dir("two tools")
        targets = {}
        for name, app in apps.items():
            exe = os.path.join(folder, name + ".exe")
            code, plan, err = dry_run("--app", app, "--main", "tool.exe", "--out", exe)
            self.assertEqual(code, 0, err)
            build_launcher(exe, app=app, main="tool.exe", extra=["--level", "1"])
            code, listing, err = packer("list", "--json", exe)
            self.assertEqual(code, 0, err)
            targets[name] = json.loads(listing)["launcher"]["spec"]
            # Other application folders, not two versions of one.
            self.assertEqual(plan["target_directory"]["spec"].rsplit("\\", 1)[0], targets[name].rsplit("\\", 1)[0])
        self.assertNotEqual(targets["first"].rsplit("\\", 1)[0], targets["second"].rsplit("\\", 1)[0])
        for name in ("first", "second", "first"):
            run(os.path.join(folder, name + ".exe"))
        for name, app in apps.items():
            unpacked = os.path.join(local_appdata(), targets[name].split("\\", 1)[1].replace("\\", "/"))
            files = tree(unpacked)
            self.assertEqual(files.pop("onefile-in-use.lock"), b"")  # the mark of use
            self.assertEqual(files, tree(app))
            shutil.rmtree(unpacked)


class NoToolChain(unittest.TestCase):
    def test_a_launcher_is_built_and_runs_with_no_tool_at_hand(self):
        # No mingw-w64 tool on PATH (nothing at all there), and the prefix
        # the packer once ran its tools by pointing nowhere.
        nothing = fresh_dir("empty path")
        environment = dict(os.environ, PATH=nothing, ONEFILE_MINGW_PREFIX="/nowhere/x86_64-w64-mingw32")
        folder = fresh_dir("no tools")
        exe = os.path.join(folder, "x.exe")
        args = ["build", "--app", demo_app(), "--main", "demo.exe", "--out", exe, "--level", "3",
                "--spec", "{PROGRAM_DIR}\\unpacked"]
        code, out, err = packer(*args, "--dry-run", environment=environment)
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("refused", out)
        code, out, err = packer(*args, environment=environment)
        self.assertEqual((code, out), (0, ""), err)
        result = run(exe, ["--exit", "4"])
        self.assertEqual(result.code, 4, result.stderr)
        self.assertEqual(tree(os.path.join(folder, "unpacked")), tree(demo_app()))

if __name__ == "__main__":
    unittest.main()
