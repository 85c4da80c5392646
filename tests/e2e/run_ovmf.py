#!/usr/bin/python3
"""Boots BatteryGate and ChargerSetup in OVMF under QEMU and checks what the
real firmware shows.

Each case boots a fresh machine: OVMF runs the UEFI shell, the shell runs
startup.nsh from the fat: drive, and startup.nsh runs the platform stand-in
(StandIn.efi) with the case's words. The stand-in writes the "Setup"
variable, installs the I2C bus instances with the fuel gauge and the
TSC-frequency table, starts the images and prints what they returned. This
script follows the serial console, takes screen dumps through QMP and checks.

    run_ovmf.py --efi-dir build/efi --out build/e2e/cases            # every case but stuck
    run_ovmf.py --efi-dir build/efi --out DIR --cases charging       # some of them
    run_ovmf.py --efi-dir build/efi --out DIR --custom "enable=1 limit=40 soc=30 charger=1 rise=2 load=BatteryGate.efi"

Every case has a hard time-out; a case that passes it fails with its console
printed. Exit status 0 when every case passed, 1 otherwise, 2 for bad usage.
"""

import argparse
import json
import os
import re
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import screen  # noqa: E402
from ovmf_machine import (CaseFailure, CaseTimeout, Machine, find_firmware, fresh_drive, need,  # noqa: E402
                          progress_printer)

SHELL_RESUMED = "E2E-SHELL-RESUMED"
COUNTDOWN = r"Press ESC in \d+ seconds"

ABOVE = "Battery charge is above critical. Limit is %d. Current Battery Charge is %d."
BELOW = "Battery charge is below critical. Limit is %d. Current Battery Charge is %d."
PLEASE_WAIT = "Please wait while Battery is Charged to minimum limit of %d"
PLUG_IN = "Please plugin the charger and power the system."
GOP_MISSING = "GOP could not be located!"
GAUGE_MESSAGES = r"Battery charge is|Please wait while|Please plugin|GOP could not|I2C device not found|ERROR - "

CLEAR_SCREEN = b"\x1b[2J"


progress = progress_printer("e2e")


# --- what the stand-in prints ----------------------------------------------------

def returned(text, image):
    """Statuses the stand-in printed for `image`, in order, as (name, value)."""
    pattern = r"^StandIn: %s returned (.+) \(0x([0-9A-F]+)\)$" % re.escape(image)
    return [(m.group(1), int(m.group(2), 16)) for m in re.finditer(pattern, text, re.M)]


def gauge_counts(text):
    pattern = (r"^StandIn: fuel-gauge requests (\d+), other-bus requests (\d+), malformed requests (\d+), "
               r"last charge (\d+)$")
    return [dict(zip(("gauge", "other", "malformed", "charge"), map(int, m.groups())))
            for m in re.finditer(pattern, text, re.M)]


def graphics_mode(text):
    m = re.search(r"^StandIn: graphics output: mode \d+ of \d+, (\d+)x(\d+),", text, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def text_mode(text):
    m = re.search(r"^StandIn: text console: mode \d+ of \d+, (\d+)x(\d+) ", text, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def expect_clean_gauge(counts, what):
    need(counts["other"] == 0, "%s: %d requests went to other I2C buses" % (what, counts["other"]))
    need(counts["malformed"] == 0, "%s: %d fuel-gauge requests were not the 90-byte block read at 0x78"
         % (what, counts["malformed"]))


# --- the run of one case ------------------------------------------------------------

class Run:
    """One boot: the drive, the machine, the deadline and the facts gathered."""

    def __init__(self, case, args):
        self.case = case
        self.folder = os.path.join(args.out, case.name)
        self.efi_dir = args.efi_dir
        self.qemu_debug = args.qemu_debug
        self.deadline = None
        self.machine = None
        self.facts = {}
        self.screens = []

    def prepare(self):
        drive = fresh_drive(self.folder, {image: os.path.join(self.efi_dir, image)
                                          for image in ["StandIn.efi"] + self.case.images()})
        lines = ["@echo -off", "fs0:"]
        for words in self.case.standin_runs:
            lines.append("echo StandIn.efi " + words)
            lines.append("StandIn.efi " + words)
        lines += self.case.shell_after
        lines.append("echo " + SHELL_RESUMED)
        if self.case.power_off_after:
            lines.append("reset -s")
        with open(os.path.join(drive, "startup.nsh"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return drive

    def boot(self, timeout):
        self.deadline = time.monotonic() + timeout
        self.machine = Machine(self.folder, self.prepare(), progress, self.qemu_debug)
        self.machine.start()
        # Skip the shell's five-second startup.nsh countdown with a key press.
        self.machine.wait_for(COUNTDOWN, self.deadline, what="the UEFI shell")
        self.machine.send_keys(b"\r")
        self.facts["shell_s"] = round(time.monotonic() - self.machine.started, 1)
        progress("%s: UEFI shell up after %.1f s" % (self.case.name, self.facts["shell_s"]))

    def wait(self, pattern, what, start=0, fail_patterns=()):
        return self.machine.wait_for(pattern, self.deadline, start=start, what=what, fail_patterns=fail_patterns)

    def wait_line(self, line, start=0, fail_patterns=()):
        return self.wait(r"^" + re.escape(line) + r"$", '"%s"' % line, start, fail_patterns)

    def finish_boot(self):
        """The shell resumes after the stand-in, then powers off."""
        _, end = self.wait(r"^" + SHELL_RESUMED + r"$", "the shell to resume")
        code = self.machine.wait_exit(self.deadline)
        if code is None:
            raise CaseTimeout("timed out waiting for the power-off after the shell's reset -s")
        need(code == 0, "QEMU exit status %d" % code)
        return end

    def dump(self, label):
        """A screen dump, kept as PPM and PNG; returns the image."""
        path = os.path.join(self.folder, "screen-%02d-%s.ppm" % (len(self.screens) + 1, label))
        self.machine.screendump(path, min(self.deadline, time.monotonic() + 20))
        image = screen.read_ppm(path)
        png = path[:-4] + ".png"
        screen.write_png(image, png)
        self.screens.append(png)
        return image


# --- the cases ------------------------------------------------------------------------

class Case:
    name = ""
    title = ""
    timeout = 60
    standin_runs = []
    shell_after = []
    power_off_after = True

    def images(self):
        found = []
        for words in self.standin_runs:
            found += [w[len("load="):] for w in words.split() if w.startswith("load=")]
        return sorted(set(found))

    def drive(self, run):
        raise NotImplementedError


class GateDisabled(Case):
    name = "gate-disabled"
    title = "gate disabled: BatteryGate returns at once and leaves the fuel gauge alone"
    # 0 is the usual "off"; 2 proves that only exactly 1 enables the gate.
    standin_runs = ["enable=0 limit=20 soc=5 charger=1 load=BatteryGate.efi",
                    "enable=2 limit=20 soc=5 charger=1 load=BatteryGate.efi"]

    def drive(self, run):
        end = run.finish_boot()
        text = run.machine.text()
        statuses = returned(text, "BatteryGate.efi")
        counts = gauge_counts(text)
        need(len(statuses) == 2 and len(counts) == 2, "expected two BatteryGate runs, saw %d" % len(statuses))
        for enable, status, count in zip((0, 2), statuses, counts):
            need(status[1] == 0, "enable=%d: BatteryGate returned %s" % (enable, status[0]))
            need(count["gauge"] == 0, "enable=%d: the fuel gauge saw %d requests" % (enable, count["gauge"]))
            expect_clean_gauge(count, "enable=%d" % enable)
        need(not re.search(GAUGE_MESSAGES, text), "the disabled gate printed a message")
        return end


class AboveLimit(Case):
    name = "above-limit"
    title = "charge above the limit: the above-critical message, boot goes on"
    standin_runs = ["enable=1 limit=20 soc=57 charger=1 load=BatteryGate.efi"]

    def drive(self, run):
        run.wait_line(ABOVE % (20, 57), fail_patterns=[r"^StandIn: BatteryGate\.efi returned"])
        run.finish_boot()
        text = run.machine.text()
        statuses = returned(text, "BatteryGate.efi")
        need(statuses and statuses[0][1] == 0, "BatteryGate returned %s" % (statuses or "nothing"))
        counts = gauge_counts(text)[0]
        # The charger status, then the state of charge: one request each.
        need(counts["gauge"] == 2, "the fuel gauge saw %d requests, expected 2" % counts["gauge"])
        expect_clean_gauge(counts, "above limit")
        need("below critical" not in text and PLUG_IN not in text, "a below-critical message was printed")


class Charging(Case):
    name = "charging"
    title = "below the limit with a charger: messages, the charging picture, boot goes on once charged"
    timeout = 150
    limit = 25
    charge = 10
    # Charger status 2 (bits 7:6 = 10b): any non-zero status means a charger.
    # One unit a second from the first read: the limit is reached about 15 s
    # after the messages, within the picture's first 20-step pass.
    standin_runs = ["enable=1 limit=25 soc=10 charger=2 rise=1 load=BatteryGate.efi"]

    def drive(self, run):
        stop = [r"^StandIn: BatteryGate\.efi returned", GOP_MISSING, PLUG_IN]
        _, at = run.wait_line(BELOW % (self.limit, self.charge), fail_patterns=stop)
        _, at = run.wait_line(PLEASE_WAIT % self.limit, start=at, fail_patterns=stop)
        message_time = run.machine.arrival_time(at - 1)
        text = run.machine.text()
        gop = graphics_mode(text)
        need(gop is not None, "the stand-in found no graphics output on the console-out handle")
        run.facts["gop"] = "%dx%d" % gop
        run.facts["text_mode"] = "%dx%d" % text_mode(text)
        progress("%s: messages seen; graphics output %dx%d, waiting for the picture" % ((self.name,) + gop))

        # The picture starts with a cleared console, after the 10 s stall.
        clear_at = run.machine.wait_raw(CLEAR_SCREEN, run.deadline, start=at, what="the console to be cleared")
        run.facts["stall_before_picture_s"] = round(run.machine.arrival_time(clear_at - 1) - message_time, 1)
        progress("%s: console cleared %.1f s after the message" % (self.name, run.facts["stall_before_picture_s"]))

        levels = []
        for delay, label in ((2.5, "first"), (5.0, "later")):
            time.sleep(delay)
            level = self.check_picture(run, label, gop)
            levels.append(level)
            progress("%s: screen dump %d: the charging picture at fill level %d, pixel-exact" %
                     (self.name, len(run.screens), level))
        need(levels[-1] > levels[0], "the bar did not grow between the dumps (levels %s)" % levels)
        run.facts["fill_levels"] = levels

        _, done = run.wait(r"^StandIn: BatteryGate\.efi returned .*$", "BatteryGate to return", start=clear_at)
        run.facts["picture_s"] = round(run.machine.arrival_time(done - 1) - run.machine.arrival_time(clear_at - 1), 1)
        run.finish_boot()
        text = run.machine.text()
        status = returned(text, "BatteryGate.efi")[0]
        need(status[1] == 0, "BatteryGate returned %s" % status[0])
        counts = gauge_counts(text)[0]
        expect_clean_gauge(counts, "charging")
        need(counts["charge"] >= self.limit, "BatteryGate returned before the charge reached %d (last read %d)"
             % (self.limit, counts["charge"]))
        # The screen ends cleared, the cursor at (columns / 2 - 10, rows - 5).
        columns, rows = text_mode(text)
        cursor = b"\x1b[%02d;%02dH" % (rows - 5 + 1, columns // 2 - 10 + 1)
        tail = run.machine.raw_bytes(clear_at, done)
        last_clear = tail.rfind(CLEAR_SCREEN)
        need(last_clear >= 0 and cursor in tail[last_clear:],
             "after the picture the cursor did not go to column %d, row %d" % (columns // 2 - 10, rows - 5))

    def check_picture(self, run, label, gop):
        problem = None
        for attempt in range(3):  # a dump may catch a fill half drawn
            image = run.dump(label)
            need((image.width, image.height) == gop, "screen dump is %dx%d, the graphics mode %dx%d" %
                 ((image.width, image.height) + gop))
            level, problem = screen.check_charging_picture(image)
            if problem is None:
                run.facts["screenshot"] = run.screens[-1]  # the fullest verified picture
                return level
            progress("%s: dump %d is not the picture (%s), taking another" % (self.name, len(run.screens), problem))
            time.sleep(0.4)
        raise CaseFailure("screen dump %s: %s" % (run.screens[-1], problem))


class NoCharger(Case):
    name = "no-charger"
    title = "below the limit without a charger: the plug-in message, then the platform powers off"
    timeout = 90
    standin_runs = ["enable=1 limit=20 soc=10 charger=0 load=BatteryGate.efi"]
    power_off_after = False  # only BatteryGate may turn the machine off

    def drive(self, run):
        stop = [r"^StandIn: BatteryGate\.efi returned", r"^" + SHELL_RESUMED + "$", "Please wait while"]
        _, at = run.wait_line(BELOW % (20, 10), fail_patterns=stop)
        _, at = run.wait_line(PLUG_IN, start=at, fail_patterns=stop)
        message_time = run.machine.arrival_time(at - 1)
        progress("%s: plug-in message seen, waiting for the power-off" % self.name)
        while True:
            code = run.machine.wait_exit(min(run.deadline, time.monotonic() + 0.5))
            if code is not None:
                break
            text = run.machine.text(at)
            need(not re.search(r"^StandIn: BatteryGate\.efi returned|^" + SHELL_RESUMED, text, re.M),
                 "BatteryGate returned instead of shutting the platform down")
            if time.monotonic() >= run.deadline:
                raise CaseTimeout("timed out waiting for the power-off")
        need(code == 0, "QEMU exit status %d" % code)
        run.facts["stall_before_shutdown_s"] = round(run.machine.exit_time - message_time, 1)
        need(run.facts["stall_before_shutdown_s"] >= 8.0, "the power-off came %.1f s after the message, "
             "expected the 10 s stall" % run.facts["stall_before_shutdown_s"])
        text = run.machine.text()
        need(not returned(text, "BatteryGate.efi"), "BatteryGate returned")


class ChargerSetupRuntime(Case):
    name = "charger-setup"
    title = "ChargerSetup: loaded as a runtime driver with the chip absent, returns Success and stays"
    standin_runs = ["setup=none load=ChargerSetup.efi"]
    shell_after = ["dh -p LoadedImage"]

    def drive(self, run):
        _, start = run.wait_line("StandIn: starting ChargerSetup.efi")
        _, end = run.wait(r"^StandIn: ChargerSetup\.efi returned .*$", "ChargerSetup to return", start=start)
        run.facts["charger_setup_s"] = round(run.machine.arrival_time(end - 1) -
                                             run.machine.arrival_time(start - 1), 1)
        run.finish_boot()
        text = run.machine.text()
        status = returned(text, "ChargerSetup.efi")[0]
        need(status[1] == 0, "ChargerSetup returned %s" % status[0])
        need(re.search(r"^StandIn: ChargerSetup\.efi stays loaded, code type 5 ", text, re.M),
             "ChargerSetup is not resident as runtime-services code")
        self.check_after_exit(text)

    def check_after_exit(self, text):
        need(re.search(r"LoadedImage\(\\ChargerSetup\.efi\)", text),
             "the shell's handle dump does not list ChargerSetup.efi after the stand-in exited")


# Set 4's fixed answers as the stand-in prints them (see pmic/pmic_set4.cpp):
# TRUE from the status tests, FALSE from the measurement check, 0 from the
# readings, success without writing the out-parameters (the stand-in starts
# them at 0x5A, 0xA1 and 0xB2), and a null alert-flags slot.
SET4_ANSWERS = [
    ("TestStatusA", "TRUE"), ("TestStatusB", "TRUE"), ("TestStatusC", "TRUE"), ("TestStatusD", "TRUE"),
    ("TestStatusE", "TRUE"), ("CheckMeasurement", "FALSE"),
    ("ReadConversionA", "0"), ("ReadConversionB", "0"), ("GetEventWord", "0"), ("GetValueIfValid", "0"),
    ("GetStatusBitsA", "0"), ("GetStatusBitsB", "0"), ("ReadRegister 0x24", "0"),
    ("GetEventFlags", "Success, flags 0x5A"), ("GetDeviceId", "Success, first 0xA1, second 0xB2"),
    ("GetAlertFlags", "null slot"),
]
PMIC_IMAGES = ["BatteryGate.efi", "ChargerSetup.efi"]


class PmicProtocol(Case):
    name = "pmic-protocol"
    title = ("PMIC protocol: board type 4 installs it on each image's handle and set 4 answers through it; "
             "board type 5 installs none")
    timeout = 90
    # One boot, two stand-in runs: the images of the first stay loaded with
    # their instances, so the second looks at its own images' handles.
    standin_runs = ["enable=0 board=4 pmic=call load=BatteryGate.efi load=ChargerSetup.efi",
                    "enable=0 board=5 load=BatteryGate.efi load=ChargerSetup.efi"]

    def drive(self, run):
        run.finish_boot()
        text = run.machine.text()
        for image in PMIC_IMAGES:
            statuses = returned(text, image)
            need(len(statuses) == 2 and all(code == 0 for _, code in statuses),
                 "%s returned %s, expected Success in both runs" % (image, statuses))
        marks = [m.start() for m in re.finditer(r"^StandIn: platform-information record: board type \d+ \(Success\)$",
                                                text, re.M)]
        need(len(marks) == 2, "expected two platform-information records given, saw %d" % len(marks))
        board4, board5 = text[marks[0]:marks[1]], text[marks[1]:]
        need("board type 4 (Success)" in board4 and "board type 5 (Success)" in board5, "the runs' board types")

        answers = 0
        for image in PMIC_IMAGES:
            line = "StandIn: %s PMIC protocol: revision 0x10000, board type 4, set 4" % image
            need(re.search(r"^" + re.escape(line) + r"$", board4, re.M), "board type 4: missing \"%s\"" % line)
            for op, expected in SET4_ANSWERS:
                m = re.search(r"^StandIn: %s pmic %s: (.*)$" % (re.escape(image), re.escape(op)), board4, re.M)
                need(m is not None, "board type 4: %s did not report %s" % (image, op))
                got = m.group(1).rstrip()
                need(got == expected, "board type 4: %s %s answered %s, set 4 answers %s" % (image, op, got, expected))
                progress("%s: %s %s: %s" % (self.name, image, op, got))
                answers += 1
            none = "StandIn: %s PMIC protocol: none (Unsupported)" % image
            need(re.search(r"^" + re.escape(none) + r"$", board5, re.M), "board type 5: missing \"%s\"" % none)
            need(not re.search(r"^StandIn: %s pmic " % re.escape(image), board5, re.M),
                 "board type 5: operations were called")
        # Once per image: the first run's two instances, and no more after the second.
        for part, label in ((board4, "board type 4"), (board5, "board type 5")):
            need(re.search(r"^StandIn: PMIC protocol instances: 2 \(Success\)$", part, re.M),
                 "%s: the handle database does not hold exactly the two instances of the first run" % label)
        run.facts["pmic_answers"] = answers
        progress("%s: %d answers of set 4 checked; board type 5: no protocol on either image" % (self.name, answers))


class StuckImage(Case):
    name = "stuck"
    title = "an image that never returns (a test of this script: it must fail by its time-out)"
    timeout = 30
    standin_runs = ["setup=none load=Stuck.efi"]

    def drive(self, run):
        run.wait(r"^StandIn: Stuck\.efi returned .*$", "Stuck.efi to return")
        run.finish_boot()


class Custom(Case):
    name = "custom"
    title = "a case of your own"
    timeout = 180

    def __init__(self, words, timeout):
        self.standin_runs = [words]
        self.timeout = timeout

    def drive(self, run):
        # No checks: follow the console, dump the screen every few seconds,
        # stop when the shell resumes or the machine powers off.
        next_dump = time.monotonic() + 3
        while not re.search(r"^" + SHELL_RESUMED + "$", run.machine.text(), re.M):
            if run.machine.wait_exit(min(run.deadline, time.monotonic() + 0.5)) is not None:
                if not re.search(r"^" + SHELL_RESUMED + "$", run.machine.text(), re.M):
                    progress("custom: the machine powered off before the shell resumed")
                break
            if time.monotonic() >= run.deadline:
                raise CaseTimeout("timed out (the case's own time-out is --custom-timeout)")
            if time.monotonic() >= next_dump:
                run.dump("t%03d" % int(time.monotonic() - run.machine.started))
                next_dump = time.monotonic() + 5
        else:
            run.finish_boot()
        for line in run.machine.text().splitlines():
            if line.startswith("StandIn: ") or re.search(GAUGE_MESSAGES, line):
                progress("custom: " + line)


CASES = [GateDisabled, AboveLimit, Charging, NoCharger, ChargerSetupRuntime, PmicProtocol]
EXTRA_CASES = [StuckImage]


# --- main -------------------------------------------------------------------------------

def run_case(case, args, budget_end):
    return run_case_on(case, Run(case, args), args, budget_end, stop_machine=True)


def run_case_on(case, run, args, budget_end, stop_machine):
    """Boots (or reuses) run's machine and drives the case; every failure
    fails the case and the caller goes on with the next. stop_machine: stop
    QEMU at the end of the case (U-Boot keeps one machine for many)."""
    timeout = min(case.timeout * args.timeout_scale, max(1.0, budget_end - time.monotonic()))
    started = time.monotonic()
    result = {"case": case.name, "title": case.title, "timeout_s": round(timeout)}
    progress("%s: %s (time-out %d s)" % (case.name, case.title, timeout))
    # Safety net behind the bounded waits: QEMU is killed shortly after the
    # deadline whatever the script is doing, which ends any wait on it.
    watchdog = threading.Timer(timeout + 15, lambda: run.machine and run.machine.kill())
    watchdog.daemon = True
    watchdog.start()
    try:
        try:
            run.boot(timeout)
            case.drive(run)
        finally:
            watchdog.cancel()
            if stop_machine and run.machine is not None:
                run.machine.stop()
        result["passed"] = True
    except Exception as error:  # every failure fails the case
        result["passed"] = False
        kind = "timed out" if isinstance(error, CaseTimeout) else "failed"
        result["error"] = "%s after %.1f s: %s" % (kind, time.monotonic() - started, error)
    result["seconds"] = round(time.monotonic() - started, 1)
    result.update(run.facts)
    if hasattr(run, "screens"):
        result["screens"] = run.screens
    result["folder"] = run.folder
    if result["passed"]:
        progress("PASS %s (%.1f s)" % (case.name, result["seconds"]))
    else:
        progress("FAIL %s: %s" % (case.name, result["error"]))
        console = run.machine.text() if run.machine is not None else ""
        print("----- console of %s (%s/console.txt) -----" % (case.name, run.folder))
        print(console.rstrip())
        stderr_path = os.path.join(run.folder, "qemu-stderr.txt")
        if os.path.exists(stderr_path) and os.path.getsize(stderr_path):
            with open(stderr_path, errors="replace") as f:
                print("----- QEMU's error output -----")
                print(f.read().rstrip())
        print("----- end of console of %s -----" % case.name, flush=True)
    return result


def case_parser(cases, extra_cases, out_help, budget):
    """The options both runners share: where the images are and the output
    goes, which cases run, their time-outs and the budget of the whole run."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__.split("\n\n")[0])
    parser.add_argument("--efi-dir", required=True, help="folder with StandIn.efi and the images")
    parser.add_argument("--out", required=True, help=out_help)
    names = [c.name for c in cases + extra_cases]
    parser.add_argument("--cases", help="comma-separated, run in this order, of: " + ", ".join(names) +
                        " (default: " + ", ".join(c.name for c in cases) + ")")
    parser.add_argument("--custom", metavar="WORDS", help="run one case of your own: the stand-in's words")
    parser.add_argument("--custom-timeout", type=float, default=Custom.timeout)
    parser.add_argument("--timeout", type=float, help="time-out of every selected case, in seconds")
    parser.add_argument("--timeout-scale", type=float, default=1.0, help="multiply every case's time-out")
    parser.add_argument("--budget", type=float, default=budget, help="seconds for all cases together")
    return parser


def selected_cases(parser, args, cases, extra_cases):
    """The cases the command line asks for, in its order, or the one custom
    case; --timeout replaces each one's own."""
    if args.custom:
        chosen = [Custom(args.custom, args.custom_timeout)]
    else:
        by_name = {c.name: c for c in cases + extra_cases}
        wanted = args.cases.split(",") if args.cases else [c.name for c in cases]
        unknown = [w for w in wanted if w not in by_name]
        if unknown:
            parser.error("unknown case %s; known: %s" % (", ".join(unknown), ", ".join(by_name)))
        chosen = [by_name[w]() for w in wanted]
    if args.timeout:
        for case in chosen:
            case.timeout = args.timeout
    return chosen


def prepare_out(args, find):
    """Finds the firmware (find raises RuntimeError naming what is missing)
    and creates the output folder; False when the firmware is missing."""
    try:
        find()
    except RuntimeError as error:
        print("e2e: " + str(error), file=sys.stderr)
        return False
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    return True


def not_run(case, args):
    """The result of a case the run's budget left no time for."""
    result = {"case": case.name, "passed": False, "error": "not run: the %d s budget is spent" % args.budget,
              "seconds": 0}
    progress("FAIL %s: %s" % (case.name, result["error"]))
    return result


def main():
    parser = case_parser(CASES, EXTRA_CASES, "folder for the console logs and screen dumps", 270.0)
    parser.add_argument("--qemu-debug", metavar="ITEMS",
                        help="QEMU -d items (e.g. unassigned,guest_errors), logged to each case's qemu-debug.txt")
    parser.add_argument("--screenshot", help="copy the last verified charging picture (PNG) here")
    args = parser.parse_args()
    cases = selected_cases(parser, args, CASES, EXTRA_CASES)
    if not prepare_out(args, find_firmware):
        return 1
    start = time.monotonic()
    budget_end = start + args.budget
    results = []
    for case in cases:
        if time.monotonic() >= budget_end:
            results.append(not_run(case, args))
            continue
        results.append(run_case(case, args, budget_end))

    total = time.monotonic() - start
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"seconds": round(total, 1), "cases": results}, f, indent=2)
    if args.screenshot:
        shots = [r["screenshot"] for r in results if r.get("screenshot")]
        if shots:
            shutil.copyfile(shots[0], args.screenshot)
            progress("screenshot copied to %s" % args.screenshot)
    return print_summary(results, total, args.out)


def print_summary(results, total, out, notes_keys=("gop", "text_mode", "stall_before_picture_s", "fill_levels",
                                                    "picture_s", "stall_before_shutdown_s", "charger_setup_s",
                                                    "pmic_answers")):
    """The table of cases; returns the exit status."""
    print("[e2e] %-14s %-6s %8s  %s" % ("case", "result", "seconds", "notes"))
    for r in results:
        notes = ", ".join("%s %s" % (k, r[k]) for k in notes_keys if k in r)
        print("[e2e] %-14s %-6s %8.1f  %s" % (r["case"], "pass" if r["passed"] else "FAIL", r["seconds"], notes))
    failed = [r["case"] for r in results if not r["passed"]]
    print("[e2e] %d of %d cases passed in %.1f s; logs and screen dumps in %s" %
          (len(results) - len(failed), len(results), total, out), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
