#!/usr/bin/python3
"""Signs copies of EFI images for UEFI Secure Boot and verifies each one.

    sign_efi.py --key KEY.pem --cert CERT.pem [--password-file FILE] --out DIR IMAGE.efi...

Each IMAGE is signed with sbsign (Debian's sbsigntool) into DIR under its own
name, never in place, and the signed copy is checked with sbverify against
the certificate; a copy that does not verify is removed and the run fails.
A key encrypted with a password is opened with openssl into a private
temporary folder first (sbsign would ask on a terminal), and that copy is
removed when the run ends.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


class SigningError(Exception):
    pass


def _run(command, what):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    except FileNotFoundError:
        raise SigningError("%s: %s is not installed (scripts/deps.sh installs it)" % (what, command[0]))
    if done.returncode != 0:
        raise SigningError("%s failed (status %d): %s" % (what, done.returncode, done.stdout.strip()))
    return done.stdout


def _key_is_encrypted(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    return b"ENCRYPTED" in head


def _open_key(key, password_file, folder):
    """A key sbsign can read without asking: the key itself, or its decrypted copy in folder."""
    if not _key_is_encrypted(key):
        return key
    if password_file is None:
        raise SigningError("%s is encrypted: give its password with --password-file" % key)
    plain = os.path.join(folder, "key.pem")
    _run(["openssl", "pkey", "-in", key, "-passin", "file:" + password_file, "-out", plain],
         "opening the key %s" % key)
    return plain


def sign_images(images, key, cert, out, password_file=None):
    """Signs each image into out; returns the signed paths."""
    for path in [key, cert] + list(images):
        if not os.path.isfile(path):
            raise SigningError("%s does not exist" % path)
    os.makedirs(out, exist_ok=True)
    targets = [os.path.join(out, os.path.basename(image)) for image in images]
    for image, target in zip(images, targets):
        if os.path.exists(target) and os.path.samefile(image, target):
            raise SigningError("%s would be signed in place: give another --out" % image)
    if len(set(targets)) != len(targets):
        raise SigningError("two images have the same name: %s" % ", ".join(images))
    # Made readable by this user only (mkdtemp), for the decrypted key.
    with tempfile.TemporaryDirectory(prefix="sign-efi-") as folder:
        usable_key = _open_key(key, password_file, folder)
        for image, target in zip(images, targets):
            staged = os.path.join(folder, os.path.basename(image))
            _run(["sbsign", "--key", usable_key, "--cert", cert, "--output", staged, image], "signing %s" % image)
            _run(["sbverify", "--cert", cert, staged], "verifying the signed %s" % image)
            shutil.move(staged, target)
    return targets


def main(argv=None):
    parser = argparse.ArgumentParser(description="Sign copies of EFI images for Secure Boot and verify them.")
    parser.add_argument("--key", required=True, help="the signing key, PEM (encrypted or not)")
    parser.add_argument("--cert", required=True, help="its X.509 certificate, PEM: the one in the platform's db")
    parser.add_argument("--password-file", help="file holding the key's password, for an encrypted key")
    parser.add_argument("--out", required=True, help="folder for the signed copies")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args(argv)
    try:
        for target in sign_images(args.images, args.key, args.cert, args.out, args.password_file):
            print("signed and verified: %s" % target)
    except SigningError as e:
        print("sign_efi: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
