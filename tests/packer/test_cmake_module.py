#!/usr/bin/env python3
"""cmake/onefile.cmake in a user's project: a tiny CMake project packs a
folder into a launcher, rebuilds it when a packed file changes and leaves
it alone when nothing did. And the repository's ./packer wrapper runs the
packer of an existing build tree without building anything."""
import os
import subprocess
import time
import unittest

from packer_support import env, listed_entries, listed_fields, run_checked as run, tiny_pe, work_dir, write_tree

WORK = work_dir()

PROJECT = r"""
cmake_minimum_required(VERSION 3.25)
project(user_app LANGUAGES NONE)
include(${ONEFILE_MODULE})
onefile_add_launcher(NAME tool_launcher
  APP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/stage MAIN bin/tool.exe OUTPUT Tool.exe
  SPEC "{PROGRAM_DIR}\\tool cache" PRODUCT "Module Demo" VERSION 2.0.0.1 LEVEL 3
  PACKER ${PACKER} RUNTIME ${RUNTIME})
"""



def listing(exe):
    done = subprocess.run([env("ONEFILE_PACKER"), "list", exe], capture_output=True, check=True)
    return done.stdout.decode()


class Module(unittest.TestCase):
    def test_project_packs_a_folder(self):
        source, build = os.path.join(WORK, "project"), os.path.join(WORK, "project-build")
        write_tree(source, {"CMakeLists.txt": PROJECT.encode(), "stage/bin/tool.exe": tiny_pe(),
                            "stage/readme.txt": b"first"})
        run(["cmake", "-S", source, "-B", build,
             "-DONEFILE_MODULE=" + os.path.join(env("ONEFILE_SOURCE_DIR"), "cmake", "onefile.cmake"),
             "-DPACKER=" + env("ONEFILE_PACKER"), "-DRUNTIME=" + env("ONEFILE_RUNTIME")])
        run(["cmake", "--build", build])
        exe = os.path.join(build, "Tool.exe")
        fields = listed_fields(listing(exe))
        self.assertEqual((fields["spec"], fields["product"], fields["version"]),
                         ("{PROGRAM_DIR}\\tool cache", "Module Demo", "2.0.0.1"))
        self.assertEqual([(name, size) for _, _, size, name in listed_entries(listing(exe))],
                         [("bin\\tool.exe", len(tiny_pe())), ("readme.txt", 5)])

        built = os.stat(exe).st_mtime_ns
        self.assertNotIn("Packing", run(["cmake", "--build", build]))
        self.assertEqual(os.stat(exe).st_mtime_ns, built)

        time.sleep(0.01)
        write_tree(source, {"stage/readme.txt": b"second, longer"})
        self.assertIn("Packing", run(["cmake", "--build", build]))
        self.assertEqual(listed_entries(listing(exe))[1][2:], (14, "readme.txt"))


class Wrapper(unittest.TestCase):
    def test_wrapper_uses_the_existing_tree(self):
        tree = os.path.dirname(env("ONEFILE_BUILD_DIR"))
        # The wrapper looks for the packer where make build puts it; a build
        # tree laid out otherwise would make it build a packer of its own.
        self.assertTrue(os.path.exists(os.path.join(tree, "host", "tools", "packer", "packer")),
                        f"no packer at host/tools/packer/packer in the build tree {tree}")
        stage = os.path.join(WORK, "wrapped")
        write_tree(stage, {"app/run.exe": tiny_pe()})
        environment = {k: v for k, v in os.environ.items() if k != "ONEFILE_RUNTIME"}
        environment["BUILD"] = tree
        wrapper = os.path.join(env("ONEFILE_SOURCE_DIR"), "packer")
        done = subprocess.run([wrapper, "build", "--app", os.path.join(stage, "app"), "--main", "run.exe",
                               "--out", os.path.join(stage, "Run.exe"), "--level", "1"],
                              stdin=subprocess.DEVNULL, capture_output=True, env=environment)
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 0, err)
        self.assertNotIn("building", err)
        self.assertTrue(err.startswith("packer: built "), err)


if __name__ == "__main__":
    unittest.main()
