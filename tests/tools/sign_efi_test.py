#!/usr/bin/python3
"""tools/sign_efi.py: signed copies that verify, originals left alone, and
clear failures that leave no signed file behind."""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import sign_efi  # noqa: E402

IMAGE = None  # an unsigned .efi image of the build, from --image


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_key(folder, name, password=None):
    """A throw-away RSA key and its self-signed certificate; the key encrypted when a password is given."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    secret = ["-passout", "pass:" + password] if password else ["-noenc"]
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-subj", "/CN=" + name, "-days", "1",
                    "-keyout", key, "-out", cert] + secret, check=True, capture_output=True, timeout=60)
    return key, cert


def security_directory(path):
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<II", image, pe + 24 + 112 + 8 * 4)  # PE32+ data directory 4


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="sign-efi-test-")
        cls.key, cls.cert = make_key(cls.folder, "platform", password="platform-secret")
        cls.password = os.path.join(cls.folder, "password")
        with open(cls.password, "w") as f:
            f.write("platform-secret")
        cls.other_key, cls.other_cert = make_key(cls.folder, "other")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def out(self, name):
        return os.path.join(self.folder, name)

    def test_signed_copy_verifies_and_the_original_stays_unsigned(self):
        before = digest(IMAGE)
        (signed,) = sign_efi.sign_images([IMAGE], self.key, self.cert, self.out("signed"), self.password)
        self.assertEqual(digest(IMAGE), before)
        self.assertEqual(security_directory(IMAGE), (0, 0))
        at, size = security_directory(signed)
        self.assertEqual(at + size, os.path.getsize(signed))  # the signature follows the image
        for cert, verifies in ((self.cert, True), (self.other_cert, False)):
            done = subprocess.run(["sbverify", "--cert", cert, signed], capture_output=True, timeout=60)
            self.assertEqual(done.returncode == 0, verifies, cert)

    def test_failures_are_clear_and_leave_no_signed_file(self):
        wrong = self.out("wrong-password")
        with open(wrong, "w") as f:
            f.write("not-it")
        cases = [
            ("wrong password", dict(key=self.key, cert=self.cert, password_file=wrong), "opening the key"),
            ("no password", dict(key=self.key, cert=self.cert, password_file=None), "is encrypted"),
            ("key of another certificate", dict(key=self.other_key, cert=self.cert, password_file=None),
             "signing"),
            ("missing certificate", dict(key=self.other_key, cert=self.out("none.pem"), password_file=None),
             "does not exist"),
        ]
        for what, options, message in cases:
            with self.subTest(what):
                out = self.out("failed-" + what.replace(" ", "-"))
                with self.assertRaisesRegex(sign_efi.SigningError, message):
                    sign_efi.sign_images([IMAGE], out=out, **options)
                self.assertFalse(os.path.exists(os.path.join(out, os.path.basename(IMAGE))))

    def test_never_signs_in_place(self):
        before = digest(IMAGE)
        with self.assertRaisesRegex(sign_efi.SigningError, "in place"):
            sign_efi.sign_images([IMAGE], self.key, self.cert, os.path.dirname(IMAGE), self.password)
        self.assertEqual(digest(IMAGE), before)

    def test_command_line(self):
        out = self.out("cli")
        done = subprocess.run([sys.executable, os.path.join(TOOLS, "sign_efi.py"), "--key", self.key,
                               "--cert", self.cert, "--password-file", self.password, "--out", out, IMAGE],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("signed and verified: ", done.stdout)
        done = subprocess.run([sys.executable, os.path.join(TOOLS, "sign_efi.py"), "--key", self.key,
                               "--cert", self.cert, "--out", out, IMAGE], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn("is encrypted", done.stderr)
        self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    args, rest = parser.parse_known_args()
    IMAGE = os.path.abspath(args.image)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
