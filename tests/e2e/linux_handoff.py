#!/usr/bin/python3
"""ChargerSetup across the hand-off to an operating system: Linux boots in OVMF
with the runtime driver resident.

The UEFI shell runs the platform stand-in (the "Setup" variable and the
TSC-frequency table), loads BatteryGate (gate disabled, so it returns) and
ChargerSetup with its `load` command, then starts Debian's kernel through its
EFI stub with a tiny initramfs and `efi=debug`. The kernel calls
ExitBootServices and SetVirtualAddressMap, which signals ChargerSetup's
address-change event; its init reads "Setup" back through runtime services,
prints it and powers off. Checked: init is reached; the runtime services stay
enabled (no fault blamed on the firmware); the two "Setup" bytes Linux reads
are the ones the stand-in wrote; ChargerSetup's load address lies in a
runtime-code range of the memory map the kernel prints.

    linux_handoff.py --efi-dir build/efi --guest-cache build/e2e/linux-guest --out build/e2e/linux-handoff
    linux_handoff.py ... --charger-setup IMAGE.efi --expect-fault REGEX

With --expect-fault the run passes only when the case fails with the kernel
reporting a fault that matches REGEX (used with images that must not come
through the hand-off, to show the case can fail).

Exit status 0 when the run passed, 1 otherwise.
"""

import argparse
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import linux_guest  # noqa: E402
from ovmf_machine import CaseTimeout, Machine, find_firmware, fresh_drive, need, progress_printer  # noqa: E402

CASE_TIMEOUT = 40
# How long the kernel may go on reporting a fault before the console is read.
KERNEL_ACCOUNT_S = 10
COUNTDOWN = r"Press ESC in \d+ seconds"
# "Setup" as the stand-in writes it; enable 2 keeps the gate off (only 1 enables it).
LIMIT, ENABLE = 37, 2
KERNEL_FILE = "linux.efi"
INITRD_FILE = "initrd.img"
KERNEL_OPTIONS = "console=ttyS0 efi=debug panic=-1 loglevel=7"
# The shell echoes this just before it starts the kernel.
STARTING_LINUX = "E2E-STARTING-LINUX"
# The shell's last lines: the echo, then the kernel from the drive.
START_LINUX = ["echo " + STARTING_LINUX, "%s initrd=\\%s %s" % (KERNEL_FILE, INITRD_FILE, KERNEL_OPTIONS)]

INIT_STARTED = "E2E-LINUX: init started"
POWERING_OFF = "E2E-LINUX: powering off"
# Init's account of "Setup" as read through the runtime services.
SETUP_READ = r"^E2E-LINUX: Setup: (\d+) bytes, attributes (\d+), byte 455 = (\d+), byte 456 = (\d+)$"
# What the kernel says when the firmware faults in a runtime call or the
# runtime services are switched off, and the oops of a fault anywhere.
RUNTIME_TROUBLE = [r"Page fault caused by firmware", r"EFI Runtime Services are disabled",
                   r"efi: .*disabl", r"BUG: ", r"Kernel panic", r"general protection fault",
                   r"Oops:"]


progress = progress_printer("linux-handoff")


def guest_files(guest):
    """The guest's kernel and initramfs by their names on the drive."""
    return {KERNEL_FILE: guest["kernel"], INITRD_FILE: guest["initrd"]}


def runtime_code_ranges(text):
    """(first, last) of every runtime-code range in the memory map the kernel prints."""
    pattern = r"^\[?[\d. ]*\]? ?efi: mem\d+: \[Runtime Code\s*\|[^\]]*\] range=\[0x([0-9a-f]+)-0x([0-9a-f]+)\]"
    return [(int(a, 16), int(b, 16)) for a, b in re.findall(pattern, text, re.M)]


def memattr_lines(text, address=None):
    """The kernel's memory-attributes lines; with an address, those whose range holds it."""
    found = []
    for line in re.findall(r"^.*efi: memattr: .*$", text, re.M):
        m = re.search(r"memattr:\s+0x([0-9a-f]+)-0x([0-9a-f]+) ", line)
        if address is None or (m and int(m.group(1), 16) <= address <= int(m.group(2), 16)):
            found.append(line.strip())
    return found


class HandOff:
    def __init__(self, args, guest):
        self.args = args
        self.guest = guest
        self.image = os.path.basename(args.charger_setup)
        self.folder = args.out
        self.machine = None
        self.facts = {}

    def prepare_drive(self):
        files = guest_files(self.guest)
        for source in (os.path.join(self.args.efi_dir, "StandIn.efi"), os.path.join(self.args.efi_dir,
                                                                                    "BatteryGate.efi"),
                       self.args.charger_setup):
            files[os.path.basename(source)] = source
        drive = fresh_drive(self.folder, files)
        lines = ["@echo -off", "fs0:",
                 "StandIn.efi enable=%d limit=%d" % (ENABLE, LIMIT),
                 "load BatteryGate.efi",
                 "load %s" % self.image] + START_LINUX
        with open(os.path.join(drive, "startup.nsh"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return drive

    def run(self, deadline):
        self.machine = Machine(self.folder, self.prepare_drive(), progress)
        self.machine.start()
        self.machine.wait_for(COUNTDOWN, deadline, what="the UEFI shell")
        self.machine.send_keys(b"\r")
        self.facts["shell_s"] = self.elapsed()
        progress("UEFI shell up after %.1f s" % self.facts["shell_s"])

        pattern = r"^Image 'FS0:\\%s' loaded at ([0-9A-Fa-f]+) - (.*)$" % re.escape(self.image)
        match, _ = self.machine.wait_for(pattern, deadline, what="the shell to load %s" % self.image)
        base = int(match.group(1), 16)
        self.facts["image_base"] = "0x%X" % base
        need(match.group(2).strip() == "Success", "%s: load returned %s" % (self.image, match.group(2).strip()))
        _, at = self.machine.wait_for(r"^%s$" % STARTING_LINUX, deadline, what="the shell to start the kernel")
        kernel_start = self.machine.arrival_time(at - 1)
        self.facts["kernel_start_s"] = round(kernel_start - self.machine.started, 1)
        progress("%s loaded at 0x%X; kernel starting %.1f s after power-on" % (self.image, base,
                                                                              kernel_start - self.machine.started))

        # Init reached, or the kernel dies on the way: a panic reboots, which
        # QEMU's -no-reboot turns into an exit.
        _, at = self.machine.wait_for(r"^" + re.escape(INIT_STARTED) + r"$", deadline, start=at,
                                      what="the kernel to reach init", fail_patterns=RUNTIME_TROUBLE)
        self.facts["kernel_to_init_s"] = round(self.machine.arrival_time(at - 1) - kernel_start, 1)
        progress("init reached %.1f s after the kernel started" % self.facts["kernel_to_init_s"])
        self.machine.wait_for(r"^" + re.escape(POWERING_OFF) + r"$", deadline, start=at,
                              what="init to read Setup and power off", fail_patterns=RUNTIME_TROUBLE)
        code = self.machine.wait_exit(deadline)
        if code is None:
            raise CaseTimeout("timed out waiting for the power-off")
        need(code == 0, "QEMU exit status %d" % code)
        self.check(self.machine.text(), base)

    def check(self, text, base):
        for trouble in RUNTIME_TROUBLE:
            bad = re.search(trouble, text)
            need(bad is None, "the kernel reports %r" % (bad.group(0) if bad else ""))
        need(re.search(r"^E2E-LINUX: efivarfs mounted, [1-9]\d* variables$", text, re.M),
             "efivarfs did not mount with variables through the runtime services")
        m = re.search(SETUP_READ, text, re.M)
        need(m, "init did not read \"Setup\" through the runtime services")
        size, attributes, limit, enable = map(int, m.groups())
        self.facts["setup_read_by_linux"] = {"bytes": size, "attributes": attributes, "455": limit, "456": enable}
        need((limit, enable) == (LIMIT, ENABLE), "Linux read Setup bytes 455, 456 = %d, %d; the stand-in wrote %d, %d"
             % (limit, enable, LIMIT, ENABLE))
        ranges = runtime_code_ranges(text)
        need(ranges, "the kernel printed no runtime-code range (is efi=debug on the command line?)")
        holding = [r for r in ranges if r[0] <= base <= r[1]]
        need(holding, "%s's load address 0x%X lies in none of the runtime-code ranges %s" %
             (self.image, base, ", ".join("0x%X-0x%X" % r for r in ranges)))
        self.facts["runtime_code_range"] = "0x%X-0x%X" % holding[0]
        self.facts["memattr_for_image"] = memattr_lines(text, base)

    def elapsed(self):
        return round(time.monotonic() - self.machine.started, 1)


def run_with_kernel_account(case, deadline, timeout):
    """case.run(deadline), with QEMU stopped at the end. Behind the bounded
    waits, QEMU is killed shortly after the time-out. The kernel's account
    of a fault (the oops, its call trace, the panic) follows the first line
    that failed the case: after a failure it gets up to KERNEL_ACCOUNT_S to
    finish, or QEMU to exit on the panic, before the console is read."""
    watchdog = threading.Timer(timeout + 15, lambda: case.machine and case.machine.kill())
    watchdog.daemon = True
    watchdog.start()
    try:
        case.run(deadline)
    except Exception:
        if case.machine is not None:
            case.machine.wait_exit(min(deadline, time.monotonic() + KERNEL_ACCOUNT_S))
        raise
    finally:
        watchdog.cancel()
        if case.machine is not None:
            case.machine.stop()


def kernel_lines(text):
    """The kernel's lines about EFI and runtime services, for the record."""
    keep = r"efi|EFI|[Rr]untime|memattr"
    return [line for line in text.splitlines() if re.search(keep, line) and not line.startswith("E2E-")]


def fault_lines(text):
    """The kernel's own account of a fault: what faulted, where, and the calls leading there."""
    keep = r"#PF:|RIP:|efi_set_virtual_address_map|efi_enter_virtual_mode|" + "|".join(RUNTIME_TROUBLE)
    found = []
    for line in text.splitlines():
        if re.search(keep, line) and line.strip() not in found:
            found.append(line.strip())
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--efi-dir", required=True, help="folder with StandIn.efi, BatteryGate.efi, ChargerSetup.efi")
    parser.add_argument("--guest-cache", required=True, help="folder for the kernel and busybox packages")
    parser.add_argument("--out", required=True, help="folder for the console log and the drive")
    parser.add_argument("--charger-setup", help="the runtime image to load (default: ChargerSetup.efi of --efi-dir)")
    parser.add_argument("--timeout", type=float, default=CASE_TIMEOUT, help="the case's time-out, in seconds")
    parser.add_argument("--expect-fault", metavar="REGEX",
                        help="pass only when the case fails with the kernel reporting a fault that matches REGEX")
    args = parser.parse_args()
    args.charger_setup = args.charger_setup or os.path.join(args.efi_dir, "ChargerSetup.efi")
    args.out = os.path.abspath(args.out)

    try:
        find_firmware()
        started = time.monotonic()
        guest = linux_guest.prepare(os.path.abspath(args.guest_cache), progress)
        progress("guest: kernel %s, initramfs %d bytes (%.1f s to fetch or find in the cache)" %
                 (guest["version"], os.path.getsize(guest["initrd"]), time.monotonic() - started))
    except (RuntimeError, linux_guest.GuestError) as error:
        print("linux-handoff: %s" % error, file=sys.stderr)
        return 1

    case = HandOff(args, guest)
    started = time.monotonic()
    deadline = started + args.timeout
    result = {"image": case.image, "timeout_s": args.timeout, "kernel": guest["version"]}
    try:
        run_with_kernel_account(case, deadline, args.timeout)
        result["passed"] = True
    except Exception as error:  # any failure fails the case, with the console printed
        result["passed"] = False
        kind = "timed out" if isinstance(error, CaseTimeout) else "failed"
        result["error"] = "%s after %.1f s: %s" % (kind, time.monotonic() - started, error)
    result["seconds"] = round(time.monotonic() - started, 1)
    result.update(case.facts)
    text = case.machine.text() if case.machine is not None else ""
    result["kernel_lines"] = kernel_lines(text)
    with open(os.path.join(args.out, "result.json"), "w") as f:
        json.dump(result, f, indent=2)

    if result["passed"]:
        progress("PASS: %s resident, Linux %s came through the hand-off in %.1f s (time-out %d s)" %
                 (case.image, guest["version"], result["seconds"], args.timeout))
        for key in ("image_base", "runtime_code_range", "setup_read_by_linux", "kernel_to_init_s"):
            progress("  %s: %s" % (key, result[key]))
        for line in result["memattr_for_image"]:
            progress("  memattr holding the image: %s" % line)
    else:
        progress("FAIL: " + result["error"])
        print("----- console (%s/console.txt) -----" % args.out)
        print(text.rstrip())
        print("----- end of console -----", flush=True)

    if args.expect_fault:
        # The hand-off must be what failed: the image loaded, the kernel
        # started and reported this fault (not the shell, the guest or a time-out).
        faults = fault_lines(text)
        expected = re.search(args.expect_fault, "\n".join(faults)) is not None
        handoff = not result["passed"] and "kernel_start_s" in case.facts and expected
        for line in faults:
            progress("  " + line)
        progress("%s: with %s the case %s" % ("PASS" if handoff else "FAIL", case.image,
                                               "fails at the hand-off with the kernel reporting %r, as it must"
                                               % args.expect_fault if handoff else
                                               "did not fail with the kernel reporting %r" % args.expect_fault))
        return 0 if handoff else 1
    return 0 if result["passed"] else 1


if __name__ == "__main__":
    sys.exit(main())
