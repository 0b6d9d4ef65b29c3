#!/usr/bin/env python3
"""The installed packer, away from the checkout: `cmake --install` into a
fresh prefix, which is then moved elsewhere; onefile-pack finds its runtime
from its own location, with no ONEFILE_* variable, and builds a launcher
with no mingw-w64 tool on PATH and ONEFILE_MINGW_PREFIX pointing nowhere.
Then a user's CMake project outside the repository finds the package with
find_package(onefile CONFIG REQUIRED) and packs, orders and signs a
launcher, built with both Make and Ninja. And the Debian package of the
same files (make deb), unpacked into a scratch root and used from there."""
import glob
import os
import re
import shutil
import subprocess
import time
import unittest

import onefile_test
from packer_support import env, listed_entries, listed_fields, run_checked as run, work_dir, write_tree
from signing import make_certificate, verify

WORK = work_dir()
HOST_BUILD = os.path.dirname(os.path.dirname(os.path.dirname(env("ONEFILE_PACKER"))))
RUNTIME_FILES = ["launcher-windows.exe", "launcher-console.exe", "version.txt"]



def clean_environment(**extra):
    """The environment of a user's shell: none of the test's ONEFILE_ variables."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ONEFILE_")}
    environment.update(extra)
    return environment


def install_prefix():
    """Installs into WORK/staging, then moves the tree to WORK/moved: the
    installed packer may rely on nothing but its own location."""
    staging, moved = os.path.join(WORK, "staging"), os.path.join(WORK, "moved")
    if not os.path.isdir(moved):
        run(["cmake", "--install", HOST_BUILD, "--prefix", staging])
        os.rename(staging, moved)
    return moved


class InstalledPacker(unittest.TestCase):
    def test_layout(self):
        prefix = install_prefix()
        # The runtime is the two templates and their version, nothing to link.
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "lib", "onefile", "runtime"))), sorted(RUNTIME_FILES))
        for rel in ["bin/onefile-pack", "lib/cmake/onefile/onefileConfig.cmake", "lib/cmake/onefile/onefileConfigVersion.cmake",
                    "lib/cmake/onefile/onefile.cmake", "share/doc/onefile/README.md"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, rel)), rel)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "onefile-pack"), os.X_OK))

    def test_builds_from_anywhere_without_any_tool(self):
        prefix = install_prefix()
        # A PATH with nothing on it, and the tool prefix the packer once ran
        # mingw-w64's binutils by pointing nowhere.
        nothing = os.path.join(WORK, "empty-path")
        os.makedirs(nothing, exist_ok=True)
        user = os.path.join(WORK, "user")
        shutil.copytree(onefile_test.demo_app(), os.path.join(user, "app"))
        environment = clean_environment(PATH=nothing, ONEFILE_MINGW_PREFIX="/nowhere/x86_64-w64-mingw32")
        pack = os.path.join(prefix, "bin", "onefile-pack")

        out = run([pack, "--version"], cwd=user, env=environment)
        runtime = os.path.join(prefix, "lib", "onefile", "runtime")
        self.assertIn("launcher runtime ", out)
        self.assertIn("in '%s' (installed)" % runtime, out)
        # The installed command speaks under its own name, in help and in errors.
        self.assertTrue(run([pack, "--help"], cwd=user, env=environment).startswith("usage: onefile-pack <command>"))
        refused = subprocess.run([pack, "build", "--out", "x.exe"], cwd=user, env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(refused.returncode, 2)
        self.assertTrue(refused.stderr.startswith(b"onefile-pack: error: "), refused.stderr)
        self.assertIn(b"try 'onefile-pack --help'", refused.stderr)

        # Relative paths, taken from the current directory.
        run([pack, "build", "--app", "app", "--main", "demo.exe", "--out", "Demo.exe", "--level", "3",
             "--spec", "{PROGRAM_DIR}\\installed cache"], cwd=user, env=environment)
        result = onefile_test.run(os.path.join(user, "Demo.exe"), ["from", "the installed packer", "--exit", "5"])
        self.assertEqual(result.code, 5, result.stderr)
        self.assertEqual(onefile_test.parse_demo(result.stdout).args[1:],
                         ["from", "the installed packer", "--exit", "5"])
        self.assertEqual(onefile_test.tree(os.path.join(user, "installed cache")),
                         onefile_test.tree(os.path.join(user, "app")))


    def test_a_broken_installation_says_so_and_uses_nothing_else(self):
        broken = os.path.join(WORK, "broken")
        shutil.rmtree(broken, ignore_errors=True)
        shutil.copytree(install_prefix(), broken, symlinks=True)
        # The demo is a console program: its launcher is written from the console template.
        library = os.path.join(broken, "lib", "onefile", "runtime", "launcher-console.exe")
        os.remove(library)
        pack = os.path.join(broken, "bin", "onefile-pack")
        user = os.path.join(WORK, "user-broken")
        os.makedirs(user, exist_ok=True)
        build = [pack, "build", "--app", onefile_test.demo_app(), "--main", "demo.exe", "--out", "Demo.exe"]
        done = subprocess.run(build, cwd=user, env=clean_environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("onefile-pack: error: launcher runtime not found: '%s' is missing (installed runtime; "
                      "the installation is broken" % library, done.stderr)
        self.assertEqual(os.listdir(user), [])
        self.assertIn("launcher runtime: not found in '%s' (installed)" % os.path.dirname(library),
                      run([pack, "--version"], cwd=user, env=clean_environment()))
        # --runtime still names another.
        run(build + ["--runtime", os.environ["ONEFILE_RUNTIME"], "--dry-run"], cwd=user, env=clean_environment())


class DebianPackage(unittest.TestCase):
    def test_package_unpacked_into_a_scratch_root_builds_a_launcher(self):
        out = os.path.join(WORK, "deb")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(HOST_BUILD, "CPackConfig.cmake")])
        (deb,) = glob.glob(os.path.join(out, "onefile-pack_*_amd64.deb"))
        depends = run(["dpkg-deb", "-f", deb, "Depends"])
        # What the packer itself uses, and no tool chain.
        for package in ("libzstd1", "zlib1g"):
            self.assertRegex(depends, r"(^|, )%s( \(|,|$)" % package)
        self.assertNotIn("mingw", depends)
        self.assertNotIn("binutils", depends)
        root = os.path.join(WORK, "root")
        run(["dpkg", "-x", deb, root])
        usr = os.path.join(root, "usr")
        for rel in ["bin/onefile-pack", "lib/onefile/runtime/launcher-windows.exe",
                    "lib/onefile/runtime/launcher-console.exe",
                    "lib/cmake/onefile/onefileConfig.cmake", "lib/cmake/onefile/mingw-toolchain.cmake",
                    "share/doc/onefile/README.md"]:
            self.assertTrue(os.path.isfile(os.path.join(usr, rel)), rel)

        # The guide travels without the checkout: no link may point into one.
        with open(os.path.join(usr, "share", "doc", "onefile", "README.md"), encoding="utf-8") as f:
            links = re.findall(r"\]\(([^)#][^)]*)\)", f.read())
        self.assertEqual([link for link in links if "://" not in link], [])

        pack = os.path.join(usr, "bin", "onefile-pack")
        user = os.path.join(WORK, "deb-user")
        shutil.copytree(onefile_test.demo_app(), os.path.join(user, "app"))
        environment = clean_environment()
        self.assertIn("in '%s' (installed)" % os.path.join(usr, "lib", "onefile", "runtime"),
                      run([pack, "--version"], cwd=user, env=environment))
        run([pack, "build", "--app", "app", "--main", "demo.exe", "--out", "Demo.exe", "--level", "3",
             "--spec", "{PROGRAM_DIR}\\deb cache"], cwd=user, env=environment)
        result = onefile_test.run(os.path.join(user, "Demo.exe"), ["from the package"])
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(onefile_test.parse_demo(result.stdout).args[1:], ["from the package"])
        self.assertEqual(onefile_test.tree(os.path.join(user, "deb cache")),
                         onefile_test.tree(os.path.join(user, "app")))


PROJECT = r"""
cmake_minimum_required(VERSION 3.25)
project(user_app VERSION 2.5.1 LANGUAGES NONE)
find_package(onefile CONFIG REQUIRED)
onefile_add_launcher(tool_launcher
  APP_DIR stage MAIN bin/tool.exe OUTPUT Tool.exe
  SPEC [[{PROGRAM_DIR}\tool cache]] PRODUCT "Package Demo" VERSION ${PROJECT_VERSION} LEVEL 3 THREADS 2
  EXCLUDE "*.pdb"
  SIGN osslsigncode sign -certs ${CERT} -key ${KEY} -n "Package Demo" -h sha256 -in <UNSIGNED> -out <SIGNED>)
# Defined after the launcher, in a directory of its own: still ordered before it.
add_subdirectory(app)
# Uses the launcher, so it is left out of the launcher's own dependencies.
add_custom_target(copy_launcher ALL
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Tool.exe ${CMAKE_BINARY_DIR}/copy/Tool.exe)
add_dependencies(copy_launcher tool_launcher)
"""

APP = r"""
# Slow on purpose: a launcher packed before this is done would miss tool.exe.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/stage/bin/tool.exe
  COMMAND ${CMAKE_COMMAND} -E sleep 1
  COMMAND ${CMAKE_COMMAND} -E copy ${DEMO_EXE} ${CMAKE_BINARY_DIR}/stage/bin/tool.exe
  DEPENDS ${DEMO_EXE})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/stage/notes.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/notes.txt ${CMAKE_BINARY_DIR}/stage/notes.txt
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/notes.txt)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/stage/bin/tool.pdb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stage/bin
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/stage/bin/tool.pdb)
add_custom_target(stage ALL DEPENDS ${CMAKE_BINARY_DIR}/stage/bin/tool.exe ${CMAKE_BINARY_DIR}/stage/notes.txt
  ${CMAKE_BINARY_DIR}/stage/bin/tool.pdb)
"""


# A user's own Windows program, cross-built with the toolchain file that
# comes with the package and packed by name-first onefile_add_launcher.
CROSS_PROJECT = r"""
cmake_minimum_required(VERSION 3.25)
project(hello VERSION 1.2 LANGUAGES CXX)
find_package(onefile CONFIG REQUIRED)
add_executable(hello main.cpp)
target_link_options(hello PRIVATE -static)
set_target_properties(hello PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stage/bin)
onefile_add_launcher(hello_launcher APP_DIR stage MAIN bin/hello.exe OUTPUT Hello.exe
  PRODUCT Hello VERSION ${PROJECT_VERSION} LEVEL 1 SPEC [[{PROGRAM_DIR}\hello cache]])
"""

CROSS_MAIN = r"""
#include <cstdio>
#include <thread>
int main(int argc, char **)
{
    int seen = 0;
    std::thread([&] { seen = argc - 1; }).join();
    std::printf("hello from %d arguments\n", seen);
    return seen + 1;
}
"""


def listing(exe):
    return run([env("ONEFILE_PACKER"), "list", exe])


class Package(unittest.TestCase):
    def test_user_project_with_make_and_ninja(self):
        prefix = install_prefix()
        source = os.path.join(WORK, "project")
        write_tree(source, {"CMakeLists.txt": PROJECT.encode(), "app/CMakeLists.txt": APP.encode(),
                            "app/notes.txt": b"first"})
        cert, key = make_certificate(WORK)
        environment = clean_environment()
        for generator in ("Unix Makefiles", "Ninja"):
            with self.subTest(generator=generator):
                build = os.path.join(WORK, "build-" + generator.split()[-1].lower())
                run(["cmake", "-G", generator, "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                     "-DDEMO_EXE=" + os.path.join(onefile_test.demo_app(), "demo.exe"),
                     "-DCERT=" + cert, "-DKEY=" + key], env=environment)
                run(["cmake", "--build", build, "-j", "6"], env=environment)
                exe = os.path.join(build, "Tool.exe")
                fields = listed_fields(listing(exe))
                self.assertEqual((fields["spec"], fields["product"], fields["version"]),
                                 ("{PROGRAM_DIR}\\tool cache", "Package Demo", "2.5.1.0"))
                self.assertEqual([(name, size) for _, _, size, name in listed_entries(listing(exe))][1:],
                                 [("notes.txt", 5)])
                self.assertTrue(os.path.isfile(os.path.join(build, "stage", "bin", "tool.pdb")))
                self.assertEqual([name for name in os.listdir(build) if name.startswith("Tool.")], ["Tool.exe"])
                code, report = verify(exe, cert)
                self.assertEqual(code, 0, report)
                with open(exe, "rb") as f, open(os.path.join(build, "copy", "Tool.exe"), "rb") as g:
                    self.assertEqual(f.read(), g.read())
                result = onefile_test.run(exe, ["made by cmake"])
                self.assertEqual(result.code, 0, result.stderr)
                self.assertEqual(onefile_test.parse_demo(result.stdout).args[1:], ["made by cmake"])

                built = os.stat(exe).st_mtime_ns
                self.assertNotIn("Packing", run(["cmake", "--build", build], env=environment))
                self.assertEqual(os.stat(exe).st_mtime_ns, built)

        # A changed input reaches the launcher through the target that stages it.
        time.sleep(0.01)
        write_tree(source, {"app/notes.txt": b"second, longer"})
        for generator in ("Unix Makefiles", "Ninja"):
            with self.subTest(generator=generator, rebuild=True):
                build = os.path.join(WORK, "build-" + generator.split()[-1].lower())
                self.assertIn("Packing", run(["cmake", "--build", build], env=environment))
                self.assertEqual(listed_entries(listing(os.path.join(build, "Tool.exe")))[1][2:],
                                 (14, "notes.txt"))

    def test_cross_built_project_with_the_installed_toolchain_file(self):
        prefix = install_prefix()
        source, build = os.path.join(WORK, "cross-project"), os.path.join(WORK, "cross-build")
        write_tree(source, {"CMakeLists.txt": CROSS_PROJECT.encode(), "main.cpp": CROSS_MAIN.encode()})
        toolchain = os.path.join(prefix, "lib", "cmake", "onefile", "mingw-toolchain.cmake")
        environment = clean_environment()
        run(["cmake", "-G", "Ninja", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
             "-DCMAKE_PREFIX_PATH=" + prefix], env=environment)
        run(["cmake", "--build", build], env=environment)
        result = onefile_test.run(os.path.join(build, "Hello.exe"), ["cross", "built"])
        self.assertEqual(result.code, 3, result.stderr)
        self.assertEqual(result.stdout.replace(b"\r\n", b"\n"), b"hello from 2 arguments\n")

    def test_arguments_become_fixed_arguments(self):
        done = subprocess.run([env("ONEFILE_PACKER"), "build", "--help"], capture_output=True)
        self.assertTrue(b"--arg" in done.stdout, "build --help names no --arg")
        prefix = install_prefix()
        source = os.path.join(WORK, "args-project")
        write_tree(source, {"CMakeLists.txt": (
            "cmake_minimum_required(VERSION 3.25)\nproject(args_app LANGUAGES NONE)\n"
            "find_package(onefile CONFIG REQUIRED)\n"
            "onefile_add_launcher(NAME args APP_DIR ${DEMO_APP} MAIN demo.exe OUTPUT Args.exe LEVEL 1\n"
            "  SPEC [[{PROGRAM_DIR}\\args cache]] ARGS \"first fixed\" second)\n").encode()})
        build = os.path.join(WORK, "args-build")
        run(["cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DDEMO_APP=" + onefile_test.demo_app()], env=clean_environment())
        run(["cmake", "--build", build], env=clean_environment())
        result = onefile_test.run(os.path.join(build, "Args.exe"), ["user"])
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(onefile_test.parse_demo(result.stdout).args[1:], ["first fixed", "second", "user"])


if __name__ == "__main__":
    unittest.main()
