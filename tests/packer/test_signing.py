#!/usr/bin/env python3
"""A launcher signed after the build keeps working: osslsigncode signs it
with a throw-away certificate and reads the signature back; the signed
launcher unpacks on its first start, reuses the tree on its second, and
the packer still lists it and verifies the tree against it."""
import os
import subprocess
import unittest

import onefile_test
from packer_support import env, listed_fields, packer, work_dir
from signing import make_certificate, sign_command, verify

WORK = work_dir()


class Signing(unittest.TestCase):
    def test_signed_launcher_runs_cold_and_warm(self):
        unsigned, signed = os.path.join(WORK, "unsigned.exe"), os.path.join(WORK, "Signed.exe")
        onefile_test.build_launcher(unsigned, spec="{PROGRAM_DIR}\\signed cache", extra=["--level", "3"])
        cert, key = make_certificate(WORK)
        subprocess.run(sign_command(cert, key, unsigned, signed), stdin=subprocess.DEVNULL, capture_output=True,
                       check=True)
        code, report = verify(signed, cert)
        self.assertEqual(code, 0, report)
        self.assertIn("Signer's certificate:", report)
        self.assertIn("Subject: /CN=onefile test signer", report)
        self.assertIn("Signature verification: ok", report)
        self.assertNotEqual(verify(unsigned, cert)[0], 0)
        # The signature is appended as the certificate table; every section,
        # and so the payload, stays where it was.
        with open(unsigned, "rb") as f:
            before = f.read()
        with open(signed, "rb") as f:
            after = f.read()
        self.assertGreater(len(after), len(before))
        self.assertEqual(after[0x1000:len(before)], before[0x1000:])

        cache = os.path.join(WORK, "signed cache")
        stamps = None
        for start in ("cold", "warm"):
            with self.subTest(start=start):
                result = onefile_test.run(signed, ["signed", "two words"])
                self.assertEqual(result.code, 0, result.stderr)
                report = onefile_test.parse_demo(result.stdout)
                self.assertEqual(report.args[1:], ["signed", "two words"])
                self.assertEqual(report.exe.lower(),
                                 onefile_test.windows_path(os.path.join(cache, "demo.exe")).lower())
                now = {name: onefile_test.stamp_of(os.path.join(cache, *name.split("/")))
                       for name in onefile_test.tree(cache)}
                if stamps is not None:
                    self.assertEqual(now, stamps, "the warm start rewrote files")
                stamps = now

        code, out, err = packer("list", signed)
        self.assertEqual(code, 0, err)
        self.assertEqual(listed_fields(out)["spec"], "{PROGRAM_DIR}\\signed cache")
        code, out, err = packer("verify", signed, cache)
        self.assertEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
