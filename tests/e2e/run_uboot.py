#!/usr/bin/python3
"""Boots BatteryGate and ChargerSetup under U-Boot's EFI loader and checks the
cases of run_ovmf.py there: a second, independent UEFI implementation.

U-Boot's x86_64 build (Debian's u-boot-qemu) is QEMU's firmware on the
default pc machine; the images and the platform stand-in lie on a virtio FAT
drive. This script stops U-Boot's autoboot, then types at its prompt over the
serial console, for each run of the stand-in:

    setenv bootargs <the stand-in's words> console=given
    load virtio 0:1 ${kernel_addr_r} StandIn.efi
    bootefi ${kernel_addr_r}

U-Boot returns to its prompt after each run, so one boot carries every case;
the no-charger case comes last because it ends the machine. A case that
fails leaves the machine in an unknown state: the next case boots afresh.

    run_uboot.py --efi-dir build/efi --out build/e2e/uboot            # the five cases
    run_uboot.py --efi-dir build/efi --out DIR --cases charging       # some of them
    run_uboot.py --efi-dir build/efi --out DIR --custom "enable=1 limit=40 soc=30 charger=1 rise=2 load=BatteryGate.efi"

Exit status 0 when every case passed, 1 otherwise, 2 for bad usage.
"""

import json
import os
import re
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_ovmf as ovmf  # noqa: E402
from ovmf_machine import CaseTimeout, fresh_drive  # noqa: E402
from run_ovmf import (BELOW, CLEAR_SCREEN, GOP_MISSING, PLEASE_WAIT, PLUG_IN, SHELL_RESUMED,  # noqa: E402
                      expect_clean_gauge, gauge_counts, graphics_mode, need, progress, returned)
from uboot_machine import UBootMachine, find_uboot  # noqa: E402

AUTOBOOT = r"Hit any key to stop autoboot"
PROMPT = r"^=> "
# What this harness tells the stand-in under U-Boot: bootefi starts it with
# the firmware's own console-out handle, and U-Boot has no console splitter
# to put in its place.
STANDIN_WORDS = "console=given"
START_STANDIN = "load virtio 0:1 ${kernel_addr_r} StandIn.efi; bootefi ${kernel_addr_r}"
# U-Boot counts time in the processor's time-stamp counter at a frequency
# fixed in its build, while QEMU's counter runs at the host's rate: its
# seconds, and so the gate's 10 s stalls, are shorter or longer than the
# wall clock's. Each boot times U-Boot's own `sleep` for these two lengths;
# the difference leaves out the time a command takes to be typed and
# answered. The cases check the stalls in U-Boot's seconds.
CLOCK_CHECK_SECONDS = (1, 3)


# --- the machine as one case sees it ------------------------------------------------------

class CaseConsole:
    """The boot's machine seen from one case: console offsets count from the
    case's first byte, so the case's waits and checks never see an earlier
    case's output."""

    def __init__(self, machine, base):
        self._machine = machine
        self.base = base

    def __getattr__(self, name):
        return getattr(self._machine, name)

    def text(self, start=0):
        return self._machine.text(self.base + start)

    def raw_bytes(self, start, end):
        return self._machine.raw_bytes(self.base + start, self.base + end)

    def raw_length(self):
        return self._machine.raw_length() - self.base

    def arrival_time(self, offset):
        return self._machine.arrival_time(self.base + offset)

    def wait_for(self, pattern, deadline, start=0, what=None, fail_patterns=()):
        match, end = self._machine.wait_for(pattern, deadline, self.base + start, what, fail_patterns)
        return match, end - self.base

    def wait_raw(self, needle, deadline, start=0, what=None):
        return self._machine.wait_raw(needle, deadline, self.base + start, what) - self.base


class Typist(threading.Thread):
    """Types command lines at U-Boot's prompt: the first at once (the prompt
    is showing), each other once the prompt is back. Characters typed while a
    command runs could be read and dropped by it."""

    def __init__(self, machine, lines, deadline):
        super().__init__(daemon=True)
        self.machine = machine
        self.lines = lines
        self.deadline = deadline

    def run(self):
        for number, line in enumerate(self.lines):
            if number > 0:
                # The echo of the line typed follows the old prompt, before
                # `at`: the first prompt after it is the next one.
                try:
                    self.machine.wait_for(PROMPT, self.deadline, start=at, what="U-Boot's prompt")
                except Exception:  # the case's own waits report the time-out or the machine's end
                    return
            at = self.machine.raw_length()
            self.machine.send_keys(line.encode() + b"\r")


class Boot:
    """One QEMU with U-Boot, at its prompt, carrying case after case."""

    def __init__(self, out, number, efi_dir, images, qemu_debug):
        self.folder = os.path.join(out, "boot-%d" % number)
        self.efi_dir = efi_dir
        self.images = images
        self.qemu_debug = qemu_debug
        self.machine = None
        self.prompt_s = None
        self.second_s = None  # one of U-Boot's seconds on the wall clock

    def start(self, deadline):
        drive = fresh_drive(self.folder, {image: os.path.join(self.efi_dir, image)
                                          for image in ["StandIn.efi"] + self.images})
        self.machine = UBootMachine(self.folder, drive, progress, self.qemu_debug)
        self.machine.start()
        self.machine.wait_for(AUTOBOOT, deadline, what="U-Boot's autoboot countdown")
        self.machine.send_keys(b" ")
        _, at = self.machine.wait_for(PROMPT, deadline, what="U-Boot's prompt")
        # The virtio drive is found by a scan; autoboot would have done it.
        self.machine.send_keys(b"virtio scan\r")
        _, at = self.machine.wait_for(PROMPT, deadline, start=at, what="U-Boot's prompt after the virtio scan")
        self.prompt_s = round(time.monotonic() - self.machine.started, 1)
        lasted = []
        for seconds in CLOCK_CHECK_SECONDS:
            sent = time.monotonic()
            self.machine.send_keys(b"sleep %d\r" % seconds)
            _, at = self.machine.wait_for(PROMPT, deadline, start=at, what="U-Boot's prompt after its sleep")
            lasted.append(self.machine.arrival_time(at - 1) - sent)
        self.second_s = (lasted[1] - lasted[0]) / (CLOCK_CHECK_SECONDS[1] - CLOCK_CHECK_SECONDS[0])
        progress("U-Boot's prompt after %.1f s; one of its seconds lasts %.2f s (%s)"
                 % (self.prompt_s, self.second_s, self.folder))

    def stop(self):
        if self.machine is not None:
            self.machine.stop()
            self.machine = None


# --- the run of one case within a boot ----------------------------------------------------

class UBootRun(ovmf.Run):
    """A case's run: its command lines typed on the boot's machine."""

    def __init__(self, case, args, boot_for):
        super().__init__(case, args)
        self.boot_for = boot_for  # gives the boot to use, started when needed
        self.typist = None

    def boot(self, timeout):
        self.deadline = time.monotonic() + timeout
        if os.path.isdir(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.folder)
        boot = self.boot_for(self.deadline)
        self.facts["boot"] = os.path.basename(boot.folder)
        self.facts["firmware_second_s"] = round(boot.second_s, 2)
        self.second_s = boot.second_s
        # The case types at the prompt the boot or the previous case left.
        self.machine = CaseConsole(boot.machine, boot.machine.raw_length())
        lines = ["setenv bootargs %s %s; %s" % (words, STANDIN_WORDS, START_STANDIN) for words in self.case.standin_runs]
        lines.append("echo " + SHELL_RESUMED)
        self.typist = Typist(boot.machine, lines, self.deadline)
        self.typist.start()

    def finish_boot(self):
        """The prompt is back after the case's runs: the next case goes on
        from here, on the same machine."""
        _, end = self.wait(r"^" + SHELL_RESUMED + r"$", "the prompt to come back")
        self.wait(PROMPT, "U-Boot's prompt", start=end)
        return end

    def keep_console(self):
        if self.machine is not None:
            with open(os.path.join(self.folder, "console.txt"), "w") as f:
                f.write(self.machine.text())


# --- the cases, as U-Boot shows them ------------------------------------------------------------

class ChargingWithoutGraphics(ovmf.Charging):
    """U-Boot's x86_64 build offers no graphics output under QEMU (its VESA
    video device is never probed), so the gate takes the path without one:
    the messages, "GOP could not be located!", its 10 s stall, and the boot
    goes on. The timer runs during that stall: with three units a second the
    first tick finds the limit, so its notification cancels the timer and no
    tick follows. Should the firmware offer a graphics output, the picture is
    checked as under OVMF."""

    title = "below the limit with a charger: the messages, then the path without graphics output"
    timeout = 90
    rise = 3
    standin_runs = ["enable=1 limit=25 soc=10 charger=2 rise=3 load=BatteryGate.efi"]

    def drive(self, run):
        run.wait(r"^StandIn: graphics output: .*$", "the stand-in's graphics output line")
        if graphics_mode(run.machine.text()) is not None:
            return super().drive(run)
        run.facts["gop"] = "none"
        stop = [r"^StandIn: BatteryGate\.efi returned", PLUG_IN]
        _, at = run.wait_line(BELOW % (self.limit, self.charge), fail_patterns=stop)
        _, at = run.wait_line(PLEASE_WAIT % self.limit, start=at, fail_patterns=stop)
        wait_time = run.machine.arrival_time(at - 1)
        _, at = run.wait_line(GOP_MISSING.strip(), start=at, fail_patterns=stop)
        gop_time = run.machine.arrival_time(at - 1)
        progress("%s: no graphics output; the gate says so and stalls" % self.name)
        _, done = run.wait(r"^StandIn: BatteryGate\.efi returned .*$", "BatteryGate to return", start=at)
        done_time = run.machine.arrival_time(done - 1)
        # In U-Boot's seconds (see CLOCK_CHECK_SECONDS).
        run.facts["stall_before_gop_message_s"] = round((gop_time - wait_time) / run.second_s, 1)
        run.facts["stall_after_gop_message_s"] = round((done_time - gop_time) / run.second_s, 1)
        for key in ("stall_before_gop_message_s", "stall_after_gop_message_s"):
            need(run.facts[key] >= 8.0, "%s is %.1f s of U-Boot's, expected the 10 s stall"
                 % (key, run.facts[key]))
        need(CLEAR_SCREEN not in run.machine.raw_bytes(0, done), "the console was cleared: a picture was drawn")
        run.finish_boot()
        text = run.machine.text()
        status = returned(text, "BatteryGate.efi")[0]
        need(status[1] == 0, "BatteryGate returned %s" % status[0])
        counts = gauge_counts(text)[0]
        expect_clean_gauge(counts, "charging")
        need(counts["charge"] >= self.limit, "the timer never read the charge at the limit (last read %d)"
             % counts["charge"])
        # The charger status, the charge, then the one tick that found the limit.
        need(counts["gauge"] == 3, "the fuel gauge saw %d requests, expected 3 (status, charge, the one tick "
             "that found the limit)" % counts["gauge"])


class NoChargerParked(ovmf.NoCharger):
    """U-Boot's EFI loader cannot power QEMU's pc machine off: its
    ResetSystem, asked for a shutdown, parks the processor on a jump to
    itself. The case tells that from the gate's own end by the instruction
    at the processor's pointer, read through QMP, with nothing printed after
    the plug-in message and QEMU still running."""

    title = "below the limit without a charger: the plug-in message, then the shutdown request parks U-Boot"
    timeout = 60

    def drive(self, run):
        stop = [r"^StandIn: BatteryGate\.efi returned", r"^" + SHELL_RESUMED + "$", "Please wait while"]
        _, at = run.wait_line(BELOW % (20, 10), fail_patterns=stop)
        _, at = run.wait_line(PLUG_IN, start=at, fail_patterns=stop)
        message_time = run.machine.arrival_time(at - 1)
        progress("%s: plug-in message seen, waiting for the shutdown request" % self.name)
        while True:
            need(run.machine.running(), "QEMU ended (status %s): U-Boot powered off" % run.machine.process.poll())
            if run.machine.cpu_parked(run.deadline):
                parked_time = time.monotonic()
                break
            if time.monotonic() >= run.deadline:
                raise CaseTimeout("timed out waiting for the processor to park")
            time.sleep(0.5)
        # In U-Boot's seconds (see CLOCK_CHECK_SECONDS); found within half a second.
        run.facts["stall_before_shutdown_s"] = round((parked_time - message_time) / run.second_s, 1)
        need(run.facts["stall_before_shutdown_s"] >= 8.0, "the shutdown request came %.1f s of U-Boot's after "
             "the message, expected the 10 s stall" % run.facts["stall_before_shutdown_s"])
        need(run.machine.text(at).strip() == "", "the console shows more after the plug-in message: %r"
             % run.machine.text(at).strip()[:200])


class ChargerSetupStaysLoaded(ovmf.ChargerSetupRuntime):
    """U-Boot's prompt has no handle dump (no efidebug in this build): a second
    run of the stand-in looks among the loaded images for ChargerSetup."""

    standin_runs = ["setup=none load=ChargerSetup.efi", "setup=none loaded=ChargerSetup.efi"]
    shell_after = []

    def check_after_exit(self, text):
        need(re.search(r"^StandIn: ChargerSetup\.efi is loaded, code type 5 ", text, re.M),
             "the stand-in's next run does not find ChargerSetup.efi loaded as runtime-services code")


# The order of one boot: the no-charger case ends the machine.
CASES = [ovmf.GateDisabled, ovmf.AboveLimit, ChargingWithoutGraphics, ChargerSetupStaysLoaded,
         NoChargerParked]
EXTRA_CASES = [ovmf.StuckImage]
ENDS_MACHINE = {NoChargerParked.name, ovmf.StuckImage.name}


# --- main -------------------------------------------------------------------------------------

def main():
    parser = ovmf.case_parser(CASES, EXTRA_CASES, "folder for the console logs", 240.0)
    parser.add_argument("--qemu-debug", metavar="ITEMS", help="QEMU -d items, logged to the boot's qemu-debug.txt")
    args = parser.parse_args()
    cases = ovmf.selected_cases(parser, args, CASES, EXTRA_CASES)
    if not ovmf.prepare_out(args, find_uboot):
        return 1
    images = sorted({image for case in cases for image in case.images()})
    start = time.monotonic()
    budget_end = start + args.budget
    boots = []

    def boot_for(deadline):
        if not boots or boots[-1].machine is None:
            boots.append(Boot(args.out, len(boots) + 1, args.efi_dir, images, args.qemu_debug))
            boots[-1].start(deadline)
        return boots[-1]

    results = []
    for case in cases:
        if time.monotonic() >= budget_end:
            results.append(ovmf.not_run(case, args))
            continue
        run = UBootRun(case, args, boot_for)
        result = ovmf.run_case_on(case, run, args, budget_end, stop_machine=False)
        run.keep_console()
        results.append(result)
        if boots and (not result["passed"] or case.name in ENDS_MACHINE):
            boots[-1].stop()

    for boot in boots:
        boot.stop()
    total = time.monotonic() - start
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"seconds": round(total, 1), "prompt_s": [b.prompt_s for b in boots], "cases": results}, f,
                  indent=2)
    return ovmf.print_summary(results, total, args.out,
                              ("boot", "firmware_second_s", "gop", "stall_before_gop_message_s", "stall_after_gop_message_s",
                               "stall_before_shutdown_s", "charger_setup_s"))


if __name__ == "__main__":
    sys.exit(main())
