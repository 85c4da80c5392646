#!/usr/bin/env python3
"""The end-to-end script's own guard: a case whose image never returns must
fail by its time-out, with its console printed, instead of hanging."""

import argparse
import os
import subprocess
import sys
import time

CASE_TIMEOUT = 30
# Boot, the time-out itself, and stopping QEMU: well below the test's limit.
ALLOWED = CASE_TIMEOUT + 60


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--efi-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_ovmf.py")
    command = [sys.executable, script, "--efi-dir", args.efi_dir, "--out", args.out, "--cases", "stuck",
               "--timeout", str(CASE_TIMEOUT)]
    start = time.monotonic()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=ALLOWED + 30)
    except subprocess.TimeoutExpired as expired:
        print((expired.stdout or b"").decode(errors="replace"))
        print("FAIL: run_ovmf.py hung with a stuck image (killed after %d s)" % (ALLOWED + 30))
        return 1
    elapsed = time.monotonic() - start
    output = done.stdout.decode(errors="replace")
    print(output)
    problems = []
    if done.returncode != 1:
        problems.append("exit status %d, expected 1" % done.returncode)
    if "FAIL stuck: timed out" not in output:
        problems.append("no time-out failure reported for the stuck case")
    if "StandIn: starting Stuck.efi" not in output or "----- console of stuck" not in output:
        problems.append("the console log was not printed with the failure")
    if elapsed > ALLOWED:
        problems.append("took %.1f s, allowed %d s" % (elapsed, ALLOWED))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("PASS: the stuck image failed its case by the %d s time-out in %.1f s" % (CASE_TIMEOUT, elapsed))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
