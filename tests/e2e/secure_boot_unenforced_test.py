#!/usr/bin/env python3
"""The Secure Boot case can fail: the same boot options against a variable
store with no keys enrolled (Debian's plain OVMF_VARS_4M.fd), where the
firmware enforces no signatures, must fail the case by an unsigned image
let through, with Secure Boot reported off."""

import argparse
import os
import subprocess
import sys

PLAIN_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
ALLOWED_S = 150


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--efi-dir", required=True)
    parser.add_argument("--signed-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_secure_boot.py")
    command = [sys.executable, script, "--efi-dir", args.efi_dir, "--signed-dir", args.signed_dir,
               "--out", args.out, "--vars-template", PLAIN_VARS]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=ALLOWED_S)
    except subprocess.TimeoutExpired as expired:
        print((expired.stdout or b"").decode(errors="replace"))
        print("FAIL: run_secure_boot.py did not end within %d s" % ALLOWED_S)
        return 1
    output = done.stdout.decode(errors="replace")
    print(output)
    problems = []
    if done.returncode != 1:
        problems.append("exit status %d, expected 1" % done.returncode)
    if "FAIL secure-boot: " not in output or "was let through" not in output:
        problems.append("the case did not fail by an unsigned image let through")
    if "StandIn: SecureBoot variable: 0 " not in output:
        problems.append("the console does not show Secure Boot off")
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("PASS: without enrolled keys the Secure Boot case fails by the unsigned image it let through")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
