#!/usr/bin/python3
"""An end-to-end script's own guard: a case whose image never returns must
fail by its time-out, with its console printed, instead of hanging; a case
given with --then must still run after it, and pass."""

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
    parser.add_argument("--runner", default="run_ovmf.py", help="the script under test, beside this one")
    parser.add_argument("--then", help="a case that must pass after the stuck one")
    args = parser.parse_args()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), args.runner)
    cases = "stuck" + ("," + args.then if args.then else "")
    command = [sys.executable, script, "--efi-dir", args.efi_dir, "--out", args.out, "--cases", cases,
               "--timeout", str(CASE_TIMEOUT)]
    start = time.monotonic()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=ALLOWED + 30)
    except subprocess.TimeoutExpired as expired:
        print((expired.stdout or b"").decode(errors="replace"))
        print("FAIL: %s hung with a stuck image (killed after %d s)" % (args.runner, ALLOWED + 30))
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
    if args.then and "PASS %s " % args.then not in output:
        problems.append("the case after the stuck one, %s, did not pass" % args.then)
    if elapsed > ALLOWED:
        problems.append("took %.1f s, allowed %d s" % (elapsed, ALLOWED))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("PASS: the stuck image failed its case by the %d s time-out in %.1f s" % (CASE_TIMEOUT, elapsed))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
