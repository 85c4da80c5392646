#!/usr/bin/env python3
"""Boots OVMF with Secure Boot enforced and checks that the signed images
load and behave, and that unsigned or altered ones are refused.

One boot, no shell (the shell is unsigned as far as the db is concerned):
the drive's programs are started by Boot#### load options written into a
copy of the firmware's variable store before the boot (tools/varstore.py),
first in BootOrder. Each option runs the signed stand-in with its words
as the option's optional data. An option whose program returns an error
makes the boot manager go on to the next; the good run, which returns
Success, goes last, and the script stops QEMU after it.

    run_secure_boot.py --efi-dir build/efi --signed-dir build/e2e/signed --out build/e2e/secure-boot

--vars-template gives another variable store to copy: the plain
OVMF_VARS_4M.fd has no keys enrolled, so the firmware does not enforce
Secure Boot and the case must fail (secure_boot_unenforced_test.py).
Exit status 0 when the case passed, 1 otherwise.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import pe_sections  # noqa: E402
import varstore  # noqa: E402
from ovmf_machine import (CaseFailure, CaseTimeout, Machine, find_firmware, fresh_drive, need,  # noqa: E402
                          progress_printer)
from run_ovmf import ABOVE, PMIC_IMAGES, expect_clean_gauge, gauge_counts, print_summary, returned, run_case_on  # noqa: E402

SECURE_CODE = "/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd"
SNAKEOIL_VARS = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
# The statuses UEFI's LoadImage gives for an image that fails the Secure Boot check.
REFUSALS = ("Access Denied", "Security Violation")
# How long a program let through may take to print its account before the case fails.
LET_THROUGH_ACCOUNT_S = 10

progress = progress_printer("secure-boot")


class Option:
    """One Boot#### option: the program the boot manager starts and its words."""

    def __init__(self, number, description, program, words, refused_file=None, refused_by_boot_manager=False):
        self.number = number
        self.description = description
        self.program = program
        self.words = words
        self.refused_file = refused_file  # the file that must be refused
        self.refused_by_boot_manager = refused_by_boot_manager


GOOD_WORDS = "enable=1 limit=20 soc=57 charger=1 board=4 load=BatteryGate.efi load=ChargerSetup.efi"
# In boot order. Each refusal on its own option; the good run last (it
# returns Success, after which the boot manager leaves the options).
OPTIONS = [
    Option(0x0100, "unsigned stand-in", "StandIn-unsigned.efi", "setup=none",
           refused_file="StandIn-unsigned.efi", refused_by_boot_manager=True),
    Option(0x0101, "unsigned BatteryGate", "StandIn.efi", "setup=none load=BatteryGate-unsigned.efi",
           refused_file="BatteryGate-unsigned.efi"),
    Option(0x0102, "unsigned ChargerSetup", "StandIn.efi", "setup=none load=ChargerSetup-unsigned.efi",
           refused_file="ChargerSetup-unsigned.efi"),
    Option(0x0103, "BatteryGate altered after signing", "StandIn.efi", "setup=none load=BatteryGate-altered.efi",
           refused_file="BatteryGate-altered.efi"),
    Option(0x0104, "ChargerSetup altered after signing", "StandIn.efi", "setup=none load=ChargerSetup-altered.efi",
           refused_file="ChargerSetup-altered.efi"),
    Option(0x0105, "signed images", "StandIn.efi", GOOD_WORDS),
]


def text_section_middle(image):
    """Offset in the file of the middle byte of the image's .text section."""
    try:
        _, _, sections = pe_sections.read_sections(image)
    except ValueError:
        raise CaseFailure("not a PE image") from None
    for section in sections:
        if section.name == ".text" and section.raw_size:
            return section.raw_offset + section.raw_size // 2
    raise CaseFailure("no .text section with bytes in the file")


def altered_copy(signed, target):
    """The signed image with one byte of .text flipped: covered by the
    signature's hash, so the signature no longer matches."""
    with open(signed, "rb") as f:
        image = bytearray(f.read())
    at = text_section_middle(image)
    image[at] ^= 0xFF
    with open(target, "wb") as f:
        f.write(image)
    # The signing tool itself must see the alteration.
    check = subprocess.run(["sbverify", "--cert", SNAKEOIL_CERT, target], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
    need(check.returncode != 0, "sbverify still accepts %s with the byte at 0x%x flipped" % (target, at))
    return at


class SecureBootMachine(Machine):
    """OVMF's Secure Boot build: SMM, and the variable store's flash open to SMM only."""

    def __init__(self, folder, drive, log, vars_copy):
        super().__init__(folder, drive, log)
        self.vars_copy = vars_copy

    def firmware_command(self):
        qemu = find_firmware()[0]
        return [
            qemu, "-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + SECURE_CODE,
            "-drive", "if=pflash,format=raw,unit=1,file=" + self.vars_copy,
            "-drive", "format=raw,file=fat:rw:" + self.drive,
        ]


class SecureBootRun:
    """The one boot: drive, variable store, machine, deadline, facts."""

    def __init__(self, case, args):
        self.case = case
        self.args = args
        self.folder = os.path.join(args.out, case.name)
        self.machine = None
        self.deadline = None
        self.facts = {}

    def prepare(self):
        files = {}
        for image in ("StandIn.efi", "BatteryGate.efi", "ChargerSetup.efi"):
            files[image] = os.path.join(self.args.signed_dir, image)
            files[image.replace(".efi", "-unsigned.efi")] = os.path.join(self.args.efi_dir, image)
        drive = fresh_drive(self.folder, files)
        altered = {}
        for image in PMIC_IMAGES:
            name = image.replace(".efi", "-altered.efi")
            at = altered_copy(os.path.join(drive, image), os.path.join(drive, name))
            altered[name] = "0x%x" % at
        self.facts["altered_bytes"] = altered

        vars_copy = os.path.join(self.folder, "ovmf-vars.fd")
        store = varstore.VariableStore.load(self.args.vars_template)
        # Added last first: each goes to the front of BootOrder.
        for option in reversed(OPTIONS):
            store.add_boot_option(option.number, option.description,
                                  varstore.file_path_device_path("\\" + option.program),
                                  varstore.words_load_option(option.program + " " + option.words))
        store.save(vars_copy)
        return drive, vars_copy

    def boot(self, timeout):
        self.deadline = time.monotonic() + timeout
        drive, vars_copy = self.prepare()
        self.machine = SecureBootMachine(self.folder, drive, progress, vars_copy)
        self.machine.start()


def option_sections(text):
    """The options the boot manager tried, in order: (number, the console
    from its "BdsDxe: loading Boot####" line to the next option's)."""
    marks = [(m.start(), int(m.group(1), 16)) for m in
             re.finditer(r"^BdsDxe: loading Boot([0-9A-F]{4}) ", text, re.M)]
    return [(number, text[start:marks[i + 1][0] if i + 1 < len(marks) else len(text)])
            for i, (start, number) in enumerate(marks)]


class SecureBoot:
    name = "secure-boot"
    title = ("Secure Boot enforced: signed images load and behave; unsigned and altered ones are refused, "
             "each on its own boot option")
    timeout = 90

    def drive(self, run):
        good = OPTIONS[-1]
        # Anything let through fails the case at once: a refused file that
        # loaded, or the boot manager starting the unsigned stand-in.
        let_through = [r"^StandIn: \S+-(unsigned|altered)\.efi returned .*$",
                       r"^BdsDxe: starting Boot%04X .*$" % OPTIONS[0].number]
        try:
            _, at = run.machine.wait_for(r"^BdsDxe: starting Boot%04X .*$" % good.number, run.deadline,
                                         what="the boot manager to start the good run (Boot%04X)" % good.number,
                                         fail_patterns=let_through)
            run.machine.wait_for(r"^StandIn: done \(.*\)$", run.deadline, start=at, what="the good run to end",
                                 fail_patterns=let_through)
        except RuntimeError as error:
            if not any(re.search(p, run.machine.text(), re.M) for p in let_through):
                raise  # QEMU ended
            # Let the program that got through finish its account (bounded)
            # so the console shows what it did.
            try:
                after_let_through = r"(?:%s)[\s\S]*?^StandIn: done \(.*\)$" % "|".join(let_through)
                run.machine.wait_for(after_let_through, min(run.deadline, time.monotonic() + LET_THROUGH_ACCOUNT_S),
                                     what="the run let through to end")
            except (RuntimeError, CaseTimeout):
                pass
            raise CaseFailure("an unsigned or altered image was let through: %s" % error)
        run.facts["boot_s"] = round(time.monotonic() - run.machine.started, 1)
        progress("%s: the good run ended %.1f s after QEMU started" % (self.name, run.facts["boot_s"]))
        text = run.machine.text()
        tried = option_sections(text)[:len(OPTIONS)]
        need([n for n, _ in tried] == [o.number for o in OPTIONS],
             "the boot manager tried options %s, expected %s in that order" %
             (" ".join("%04X" % n for n, _ in tried), " ".join("%04X" % o.number for o in OPTIONS)))
        sections = dict(tried)

        statuses = {}
        for option in OPTIONS[:-1]:
            section = sections[option.number]
            if option.refused_by_boot_manager:
                m = re.search(r"^BdsDxe: failed to load Boot%04X .*: (.+)$" % option.number, section, re.M)
                need(m is not None, "Boot%04X: the boot manager did not refuse %s" % (option.number, option.program))
            else:
                self.check_secure_boot_on(section, option)
                m = re.search(r"^StandIn: %s could not be loaded: (.+)$" % re.escape(option.refused_file),
                              section, re.M)
                need(m is not None, "Boot%04X: no refusal of %s" % (option.number, option.refused_file))
            status = m.group(1).strip()
            need(status in REFUSALS, "Boot%04X: %s refused with %s, expected one of %s" %
                 (option.number, option.refused_file, status, ", ".join(REFUSALS)))
            statuses[option.description] = status
            progress("%s: Boot%04X (%s): %s refused: %s" % (self.name, option.number, option.description,
                                                               option.refused_file, status))
        run.facts["refusals"] = statuses

        section = sections[good.number]
        self.check_secure_boot_on(section, good)
        need(re.search(r"^" + re.escape(ABOVE % (20, 57)) + r"$", section, re.M),
             "the signed BatteryGate did not print the above-critical message")
        for image in PMIC_IMAGES:
            status = returned(section, image)
            need(status and status[0][1] == 0, "the signed %s returned %s" % (image, status or "nothing"))
            line = "StandIn: %s PMIC protocol: revision 0x10000, board type 4, set 4" % image
            need(re.search(r"^" + re.escape(line) + r"$", section, re.M), "missing \"%s\"" % line)
        need(re.search(r"^StandIn: ChargerSetup\.efi stays loaded, code type 5 ", section, re.M),
             "the signed ChargerSetup is not resident as runtime-services code")
        need(re.search(r"^StandIn: PMIC protocol instances: 2 \(Success\)$", section, re.M),
             "the handle database does not hold the two images' PMIC protocol instances")
        counts = gauge_counts(section)[0]
        need(counts["gauge"] == 2, "the fuel gauge saw %d requests, expected 2" % counts["gauge"])
        expect_clean_gauge(counts, "signed images")
        need(re.search(r"^StandIn: done \(Success\)$", section, re.M), "the good run did not end with Success")
        progress("%s: the signed stand-in, BatteryGate and ChargerSetup loaded and behaved as above the limit"
                 % self.name)

    def check_secure_boot_on(self, section, option):
        m = re.search(r"^StandIn: SecureBoot variable: (\d+) \((.+)\)$", section, re.M)
        need(m is not None, "Boot%04X: the stand-in did not report the SecureBoot variable" % option.number)
        need(m.group(1) == "1", "Boot%04X: SecureBoot variable %s (%s): Secure Boot is off" %
             (option.number, m.group(1), m.group(2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--efi-dir", required=True, help="folder with the unsigned StandIn.efi and images")
    parser.add_argument("--signed-dir", required=True, help="folder with their signed copies")
    parser.add_argument("--out", required=True, help="folder for the console log, drive and variable store")
    parser.add_argument("--vars-template", default=SNAKEOIL_VARS,
                        help="variable store to copy (default: Debian's, with the test keys enrolled)")
    parser.add_argument("--timeout", type=float, default=SecureBoot.timeout)
    args = parser.parse_args()
    try:
        find_firmware()
        for path in (SECURE_CODE, args.vars_template, SNAKEOIL_CERT):
            if not os.path.exists(path):
                raise RuntimeError("%s not found: install the Debian package ovmf" % path)
        if shutil.which("sbverify") is None:
            raise RuntimeError("sbverify not found: install the Debian package sbsigntool")
    except RuntimeError as error:
        print("secure-boot: %s" % error, file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    args.out = os.path.abspath(args.out)
    args.timeout_scale = 1.0
    case = SecureBoot()
    case.timeout = args.timeout
    start = time.monotonic()
    result = run_case_on(case, SecureBootRun(case, args), args, start + args.timeout + 1, stop_machine=True)
    total = time.monotonic() - start
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"seconds": round(total, 1), "cases": [result]}, f, indent=2)
    return print_summary([result], total, args.out, notes_keys=("boot_s", "refusals"))


if __name__ == "__main__":
    sys.exit(main())
