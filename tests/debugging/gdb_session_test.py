#!/usr/bin/python3
"""The debugging session of docs/debugging.md, driven by gdb in batch mode:
a breakpoint on a driver function inside a host-build image, a backtrace
from the driver through the simulated firmware to the runner, the image's
file still there while the run is stopped, and a step out of the function
that takes simulated time.

usage: gdb_session_test.py --vboard PATH --scenario FILE --out DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

# The gate's timer notification: it reads the charge over the I2C bus
# protocol (2.1 ms of simulated time) each tick of the charge wait.
BREAK_AT = "ChargeTimerNotify"
# What the backtrace passes through, from the driver to the runner: the
# firmware's timer dispatch inside a stall, the gate's wait, the image's
# entry point and the session that started it.
BACKTRACE_FRAMES = ["ChargeTimerNotify", "vboard::Firmware::DispatchTimers", "vboard::Board::AdvanceTo",
                    "WaitForCharge", "EfiDriverEntry", "vboard::Session::Run", "main"]
# The simulated time of the first tick: the gate's 10 s stall, then two 1 s periods.
FIRST_TICK_US = 12005202.02
READ_US = 2100.0

GDB_PYTHON_FILES = (
    "python\n"
    "import os\n"
    "for o in gdb.objfiles():\n"
    "    if o.filename.endswith('.vbimage'):\n"
    "        print('image file %s %s' % (o.filename, 'present' if os.path.exists(o.filename) else 'gone'))\n"
    "end\n")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def session(args):
    gdb = shutil.which("gdb")
    check(gdb is not None, "gdb is not installed (scripts/deps.sh installs it)")
    script = os.path.join(args.out, "session.gdb")
    with open(script, "w") as f:
        # Without debugging information (a Release build) gdb needs the type
        # of what it reads spelled out; the cast costs nothing with it.
        f.write("set pagination off\n"
                "set breakpoint pending on\n"
                "break %s\n"
                "run\n"
                "backtrace\n"
                "printf \"sim_ps %%lu\\n\", **(unsigned long **) &vboard_sim_ps\n"
                "%s"
                "finish\n"
                "printf \"sim_ps %%lu\\n\", **(unsigned long **) &vboard_sim_ps\n"
                "delete\n"
                "continue\n" % (BREAK_AT, GDB_PYTHON_FILES))
    environment = dict(os.environ, TMPDIR=os.path.join(args.out, "tmp"))
    os.makedirs(environment["TMPDIR"])
    result = subprocess.run([gdb, "-nx", "-batch", "-x", script, "--args", args.vboard, "run", args.scenario,
                             "--out", os.path.join(args.out, "run")],
                            capture_output=True, text=True, timeout=240, env=environment)
    output = result.stdout + result.stderr
    with open(os.path.join(args.out, "gdb-output.txt"), "w") as f:
        f.write(output)
    return output, environment["TMPDIR"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vboard", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    try:
        output, tmpdir = session(args)
        check(re.search(r"Breakpoint 1, .*%s" % BREAK_AT, output), "the breakpoint on %s was not hit:\n%s" %
              (BREAK_AT, output[-4000:]))
        frames = [line for line in output.splitlines() if re.match(r"#\d+ ", line)]
        at = 0
        for frame in frames:
            if at < len(BACKTRACE_FRAMES) and BACKTRACE_FRAMES[at] in frame:
                at += 1
        check(at == len(BACKTRACE_FRAMES), "the backtrace does not pass through %s:\n%s" %
              (BACKTRACE_FRAMES[at] if at < len(BACKTRACE_FRAMES) else "", "\n".join(frames)))
        images = re.findall(r"image file (\S+) (present|gone)", output)
        check(images, "gdb lists no image file:\n" + output[-3000:])
        for path, state in images:
            check(state == "present", "the image file %s is gone while the run is stopped" % path)
            check(os.path.basename(path) in ("BatteryGate.vbimage", "ChargerSetup.vbimage"),
                  "the image is loaded under another name: %s" % path)
            check(path.startswith(tmpdir), "the image copy %s is not in the temporary folder %s" % (path, tmpdir))
        times = [int(t) / 1e6 for t in re.findall(r"sim_ps ([0-9]+)", output)]
        check(len(times) == 2, "gdb printed %d simulated times, not 2:\n%s" % (len(times), output[-3000:]))
        check(abs(times[0] - FIRST_TICK_US) < 1, "stopped at %.2f us, not at the first tick %.2f us" %
              (times[0], FIRST_TICK_US))
        check(abs(times[1] - times[0] - READ_US) < 1, "the step out took %.2f us of simulated time, not the "
              "charge read's %.0f us" % (times[1] - times[0], READ_US))
        # The copies go with the run.
        check(not os.listdir(tmpdir), "the run left %s in the temporary folder" % os.listdir(tmpdir))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
