"""Signing launchers with a throw-away self-signed certificate: openssl
makes it, osslsigncode (Debian's) signs and verifies."""
import os
import subprocess


def make_certificate(folder):
    """A self-signed code-signing certificate valid for two days.
    @return (certificate path, key path), both PEM."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=onefile test signer",
                    "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    return cert, key


def sign_command(cert, key, unsigned, signed):
    return ["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "onefile test", "-h", "sha256",
            "-in", unsigned, "-out", signed]


def verify(exe, cert):
    """@return (exit code, output) of osslsigncode verify against cert as the CA."""
    done = subprocess.run(["osslsigncode", "verify", "-in", exe, "-CAfile", cert], stdin=subprocess.DEVNULL,
                          capture_output=True)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")
