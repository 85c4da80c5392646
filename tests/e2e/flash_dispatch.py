#!/usr/bin/env python3
"""The images as a platform ships them: dispatched from flash by OVMF's DXE
dispatcher, then Linux.

The case builds a copy of OVMF's code image with firmware files in its DXE
volume (tools/firmware_volume.py): BatteryGate.ffs and ChargerSetup.ffs as
the build writes them, and two test images, FlashPlatform.ffs (the I2C bus
instances with the fuel gauge and the TSC-frequency table, which OVMF lacks)
and GetVariableRelay.ffs (a runtime driver that serves GetVariable after the
switch to virtual addresses). It writes "Setup" (gate enabled, limit 25) into
its copy of the variable store (tools/varstore.py) and boots:

- BatteryGate, whose dependency expression waits for a graphics output, is
  dispatched once the boot manager has connected the consoles: its messages
  on the console, the charging picture on the screen, the boot held until
  the charge reaches the limit;
- the UEFI shell's `dh -p LoadedImage -v` shows every image of ours loaded
  from the firmware volume (Fv(...)/FvFile(<its file GUID>)), ChargerSetup as
  runtime-services code;
- Linux boots with efi=debug: the memory-attributes table describes each
  page of ChargerSetup and of the relay as its PE section says (code
  read-only and executable, header and data non-executable), and init reads
  "Setup" back through the relay.

    flash_dispatch.py --efi-dir build/efi --test-images build/e2e/test-images \\
        --guest-cache build/e2e/linux-guest --out build/e2e/flash
    flash_dispatch.py ... --charger-setup-from-shell --expect-failure REGEX

With --charger-setup-from-shell, ChargerSetup is left out of the flash and
the shell loads it instead (the gate stays off); with --expect-failure the
run passes only when the case fails with a problem matching REGEX.

Exit status 0 when the run passed, 1 otherwise.
"""

import argparse
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))

import firmware_volume  # noqa: E402
import linux_guest  # noqa: E402
import pe_sections  # noqa: E402
import screen  # noqa: E402
import varstore  # noqa: E402
from linux_handoff import (INIT_STARTED, POWERING_OFF, RUNTIME_TROUBLE, SETUP_READ, START_LINUX,  # noqa: E402
                           STARTING_LINUX, fault_lines, guest_files, kernel_lines, run_with_kernel_account,
                           runtime_code_ranges)
from ovmf_machine import (CaseFailure, CaseTimeout, Machine, find_firmware, fresh_drive, need,  # noqa: E402
                          progress_printer)
from run_ovmf import BELOW, CLEAR_SCREEN, COUNTDOWN, GOP_MISSING, PLEASE_WAIT, PLUG_IN  # noqa: E402

CASE_TIMEOUT = 150
GUID_HEADER = os.path.join(ROOT, "efi", "efi_guids.h")

# "Setup" as the platform's setup menu would leave it in flash: non-volatile,
# boot-service and runtime access; the gate on (byte 456 = 1), limit 25.
SETUP_ATTRIBUTES = 0x7
SETUP_BYTES, LIMIT_BYTE, ENABLE_BYTE = 870, 455, 456
LIMIT, ENABLE = 25, 1
# The charge FlashPlatform's fuel gauge starts at (tests/e2e/flash_platform/).
FLASH_GAUGE_CHARGE = 20

# The project's images in the flash copy: firmware file, image, file-name GUID.
SHIPPED = [("ChargerSetup", "kChargerSetupFileGuid"), ("BatteryGate", "kBatteryGateFileGuid")]
TEST_IMAGES = ["FlashPlatform", "GetVariableRelay"]
# Runtime images whose pages the memory-attributes table must describe.
RUNTIME_IMAGES = ["ChargerSetup", "GetVariableRelay"]

PAGE = 0x1000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

progress = progress_printer("flash")


# --- what the image's PE sections say -----------------------------------------------------------

def pe_layout(path):
    """(size of headers, size of image, [(name, rva, virtual size, characteristics)]) of a PE32+ file."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        headers_size, image_size, sections = pe_sections.read_sections(data)
    except ValueError:
        raise CaseFailure("%s is not a PE image" % path) from None
    return headers_size, image_size, [(s.name, s.rva, s.virtual_size, s.characteristics) for s in sections]


def expected_pages(layout):
    """Per page offset of the image: (what it holds, executable, writable)."""
    headers_size, image_size, sections = layout
    pages = {}
    for offset in range(0, (headers_size + PAGE - 1) // PAGE * PAGE, PAGE):
        pages[offset] = ("headers", False, False)
    for name, rva, vsize, characteristics in sections:
        for offset in range(rva // PAGE * PAGE, rva + vsize, PAGE):
            pages[offset] = (name, bool(characteristics & SCN_MEM_EXECUTE), bool(characteristics & SCN_MEM_WRITE))
    return {offset: pages[offset] for offset in sorted(pages) if offset < image_size}


def memattr_ranges(text):
    """(first, last, memory type, set of attribute words) of each memory-attributes line the kernel prints."""
    pattern = r"efi: memattr:\s+0x([0-9a-f]+)-0x([0-9a-f]+) \[([^|\]]+)\|([^\]]*)\]"
    return [(int(a, 16), int(b, 16), kind.strip(), {w.strip() for w in flags.split("|") if w.strip()})
            for a, b, kind, flags in re.findall(pattern, text)]


def page_problems(image, base, layout, ranges):
    """Where the memory-attributes table describes a page of the image
    against its section: code must be executable and read-only, headers and
    data non-executable, a writable section not read-only, all of it runtime code."""
    problems = []
    for offset, (holder, executable, writable) in expected_pages(layout).items():
        address = base + offset
        covering = [r for r in ranges if r[0] <= address <= r[1]]
        where = "page 0x%X of %s (%s)" % (address, image, holder)
        if not covering:
            problems.append("%s: no memory-attributes entry" % where)
            continue
        _, _, kind, flags = covering[0]
        said = "|".join(sorted(flags - {"RUN"})) or "no attributes"
        if kind != "Runtime Code":
            problems.append("%s is described as %s" % (where, kind))
        if executable and "XP" in flags:
            problems.append("%s is code, described XP (%s): not executable" % (where, said))
        if executable and not writable and "RO" not in flags:
            problems.append("%s is code, described without RO (%s): writable" % (where, said))
        if not executable and "XP" not in flags:
            problems.append("%s is not code, described without XP (%s): executable" % (where, said))
        if writable and "RO" in flags:
            problems.append("%s is writable data, described RO (%s)" % (where, said))
    return problems


# --- what the shell's handle dump says -------------------------------------------------------

def loaded_images(text):
    """Each LoadedImage entry of `dh -p LoadedImage -v`, in handle order."""
    entries = []
    starts = [m for m in re.finditer(r"^\s*([0-9A-F]+): ", text, re.M)]
    for i, m in enumerate(starts):
        body = text[m.start():starts[i + 1].start() if i + 1 < len(starts) else len(text)]
        if "LoadedImage(" not in body:
            continue
        fields = dict(re.findall(r"\b(Name|FilePath|ImageBase|ImageSize|CodeType)\.+: (.*)$", body, re.M))
        fv_file = re.search(r"Fv\(([0-9A-Fa-f-]+)\)/FvFile\(([0-9A-Fa-f-]+)\)", body)
        entries.append({
            "handle": int(m.group(1), 16),
            "name": fields.get("Name", "").strip(),
            "file_path": fields.get("FilePath", "").strip(),
            "volume": fv_file.group(1).upper() if fv_file else None,
            "fv_file": fv_file.group(2).upper() if fv_file else None,
            "base": int(fields["ImageBase"], 16) if "ImageBase" in fields else None,
            "size": int(fields["ImageSize"], 16) if "ImageSize" in fields else None,
            "code_type": fields.get("CodeType", "").strip(),
        })
    return entries


# --- the case -------------------------------------------------------------------------------

class FlashMachine(Machine):
    """QEMU with the case's own copies of the code image and the variable store."""

    def __init__(self, folder, drive, log, code, variables):
        super().__init__(folder, drive, log)
        self.code = code
        self.variables = variables

    def firmware_command(self):
        qemu, _, _ = find_firmware()
        return [qemu, "-machine", "q35",
                "-drive", "if=pflash,format=raw,readonly=on,file=" + self.code,
                "-drive", "if=pflash,format=raw,file=" + self.variables,
                "-drive", "format=raw,file=fat:rw:" + self.drive]


class FlashCase:
    def __init__(self, args, guest):
        self.args = args
        self.guest = guest
        self.folder = args.out
        self.machine = None
        self.facts = {}
        self.problems = []
        self.names = firmware_volume.read_guid_names(GUID_HEADER)
        self.from_shell = args.charger_setup_from_shell
        self.gate_on = not self.from_shell

    # --- preparation -------------------------------------------------------------------

    def built_file(self, image, extension):
        """The image's .efi or .ffs, in the test images' folder or the shipped images'."""
        folder = self.args.test_images if image in TEST_IMAGES else self.args.efi_dir
        return os.path.join(folder, image + extension)

    def file_guids(self):
        guids = {image: self.names[name] for image, name in SHIPPED}
        for image in TEST_IMAGES:
            with open(self.built_file(image, ".ffs"), "rb") as f:
                guids[image] = firmware_volume.read_file(f.read()).name
        return guids

    def flash_images(self):
        images = [image for image, _ in SHIPPED] + TEST_IMAGES
        return [i for i in images if not (self.from_shell and i == "ChargerSetup")]

    def build_firmware(self):
        _, code, vars_template = find_firmware()
        started = time.monotonic()
        files = []
        for image in self.flash_images():
            path = self.built_file(image, ".ffs")
            need(os.path.exists(path), "%s is missing: build it first (cmake --build build)" % path)
            with open(path, "rb") as f:
                files.append(f.read())
        with open(code, "rb") as f:
            flash, flashed = firmware_volume.add_files(f.read(), files)
        code_copy = os.path.join(self.folder, "flash-code.fd")
        with open(code_copy, "wb") as f:
            f.write(flash)
        self.facts["flash_build_s"] = round(time.monotonic() - started, 1)
        self.facts["dxe_volume_free_bytes"] = flashed.dxe_volume.free_bytes
        self.dxe_volume_name = flashed.dxe_volume.name

        store = varstore.VariableStore.load(vars_template)
        if self.gate_on:
            data = bytearray(SETUP_BYTES)
            data[LIMIT_BYTE], data[ENABLE_BYTE] = LIMIT, ENABLE
            store.set("Setup", self.names["kSetupVariableGuid"], SETUP_ATTRIBUTES, bytes(data))
        vars_copy = os.path.join(self.folder, "flash-vars.fd")
        store.save(vars_copy)
        progress("flash copy with %s built in %.1f s; DXE volume 0x%X bytes free%s" %
                 (", ".join(self.flash_images()), self.facts["flash_build_s"], flashed.dxe_volume.free_bytes,
                  "; \"Setup\": limit %d, gate on" % LIMIT if self.gate_on else ""))
        return code_copy, vars_copy

    def prepare_drive(self):
        """The case's folder emptied, with the drive in it."""
        files = guest_files(self.guest)
        lines = ["@echo -off", "fs0:"]
        if self.from_shell:
            files["ChargerSetup.efi"] = self.built_file("ChargerSetup", ".efi")
            lines.append("load ChargerSetup.efi")
        lines += ["dh -p LoadedImage -v"] + START_LINUX
        drive = fresh_drive(self.folder, files)
        with open(os.path.join(drive, "startup.nsh"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return drive

    # --- the boot ------------------------------------------------------------------------

    def run(self, deadline):
        drive = self.prepare_drive()
        code, variables = self.build_firmware()
        self.machine = FlashMachine(self.folder, drive, progress, code, variables)
        self.machine.start()
        if self.gate_on:
            self.follow_gate(deadline)
        _, at = self.machine.wait_for(COUNTDOWN, deadline, what="the UEFI shell",
                                      fail_patterns=[GOP_MISSING, PLUG_IN])
        self.machine.send_keys(b"\r")
        self.facts["shell_s"] = self.elapsed(at)
        progress("UEFI shell up after %.1f s" % self.facts["shell_s"])
        if self.gate_on:
            self.facts["gate_held_boot_s"] = round(self.machine.arrival_time(at - 1) - self.gate_cleared, 1)
            need(self.facts["gate_held_boot_s"] >= 15, "the shell came %.1f s after the charging picture began; "
                 "the gate's pass lasts 20 s" % self.facts["gate_held_boot_s"])

        _, dump_end = self.machine.wait_for(r"^%s$" % STARTING_LINUX, deadline, start=at,
                                            what="the shell's handle dump")
        self.facts["kernel_start_s"] = self.elapsed(dump_end)
        images = loaded_images(self.machine.text(at))
        self.check_images(images)

        _, init_at = self.machine.wait_for(r"^" + re.escape(INIT_STARTED) + r"$", deadline, start=dump_end,
                                           what="the kernel to reach init", fail_patterns=RUNTIME_TROUBLE)
        self.facts["kernel_to_init_s"] = round(self.machine.arrival_time(init_at - 1) -
                                               self.machine.arrival_time(dump_end - 1), 1)
        progress("init reached %.1f s after the kernel started" % self.facts["kernel_to_init_s"])
        self.machine.wait_for(r"^" + re.escape(POWERING_OFF) + r"$", deadline, start=init_at,
                              what="init to read Setup and power off", fail_patterns=RUNTIME_TROUBLE)
        code = self.machine.wait_exit(deadline)
        if code is None:
            raise CaseTimeout("timed out waiting for the power-off")
        need(code == 0, "QEMU exit status %d" % code)
        self.check_linux(self.machine.text(), images)

    def follow_gate(self, deadline):
        """BatteryGate from flash: messages, the charging picture, the boot held."""
        stop = [COUNTDOWN, GOP_MISSING, PLUG_IN, r"Failed to locate i2c bus protocol"]
        _, at = self.machine.wait_for(r"^" + re.escape(BELOW % (LIMIT, FLASH_GAUGE_CHARGE)) + r"$", deadline,
                                      what="BatteryGate's below-critical message", fail_patterns=stop)
        self.facts["gate_message_s"] = self.elapsed(at)
        _, at = self.machine.wait_for(r"^" + re.escape(PLEASE_WAIT % LIMIT) + r"$", deadline, start=at,
                                      what="BatteryGate's please-wait message", fail_patterns=stop)
        progress("BatteryGate's messages %.1f s after power-on, before the shell" % self.facts["gate_message_s"])
        clear = self.machine.wait_raw(CLEAR_SCREEN, deadline, start=at, what="the console to be cleared")
        self.gate_cleared = self.machine.arrival_time(clear - 1)
        time.sleep(3)  # a few fill steps into the pass
        problem = None
        for attempt in range(3):  # a dump may catch a fill half drawn
            path = os.path.join(self.folder, "screen-%d.ppm" % (attempt + 1))
            image = screen.read_ppm(self.machine.screendump(path, min(deadline, time.monotonic() + 20)))
            level, problem = screen.check_charging_picture(image)
            if problem is None:
                screen.write_png(image, path[:-4] + ".png")
                self.facts["picture"] = {"screen": "%dx%d" % (image.width, image.height), "fill_level": level,
                                         "file": path[:-4] + ".png"}
                progress("the charging picture on the graphics output, fill level %d, pixel-exact" % level)
                return
            time.sleep(0.4)
        raise CaseFailure("screen dump %s is not the charging picture: %s" % (path, problem))

    # --- checks ------------------------------------------------------------------------

    def check_images(self, images):
        guids = self.file_guids()
        by_file = {entry["fv_file"]: entry for entry in images if entry["fv_file"]}
        flash_order = [entry for entry in images if entry["fv_file"]]
        self.facts["dispatch_order"] = ["%X %s" % (e["handle"], e["name"]) for e in flash_order]
        self.facts["images"] = {}
        for image in self.flash_images():
            entry = by_file.get(guids[image])
            if entry is None:
                self.problems.append("%s (file %s) was not dispatched from the firmware volume" % (image,
                                                                                                  guids[image]))
                continue
            self.facts["images"][image] = {k: entry[k] for k in ("handle", "name", "file_path", "code_type")}
            at = flash_order.index(entry)
            self.facts["images"][image].update(base="0x%X" % entry["base"], size="0x%X" % entry["size"],
                                               position=at + 1, of=len(flash_order),
                                               after=flash_order[at - 1]["name"] if at else None)
            progress("%s dispatched from flash: handle %X, Fv(%s)/FvFile(%s), %s at 0x%X" %
                     (image, entry["handle"], entry["volume"], entry["fv_file"], entry["code_type"], entry["base"]))
            if entry["volume"] != self.dxe_volume_name:
                self.problems.append("%s came from volume %s, not the DXE volume %s" % (image, entry["volume"],
                                                                                       self.dxe_volume_name))
        if self.from_shell:
            shell = [e for e in images if e["name"].startswith("ChargerSetup") or "ChargerSetup.efi" in e["file_path"]]
            need(shell, "the handle dump lists no ChargerSetup loaded by the shell")
            self.facts["images"]["ChargerSetup"] = {"handle": shell[0]["handle"], "file_path": shell[0]["file_path"],
                                                    "code_type": shell[0]["code_type"],
                                                    "base": "0x%X" % shell[0]["base"]}
            by_file[guids["ChargerSetup"]] = shell[0]
        charger = by_file.get(guids["ChargerSetup"])
        if charger and charger["code_type"] != "EfiRuntimeServicesCode":
            self.problems.append("ChargerSetup is resident as %s, not runtime-services code" % charger["code_type"])
        gate = by_file.get(guids["BatteryGate"])
        if gate and self.gate_on:
            # The graphics output it waits for comes when the boot manager
            # connects the consoles: every other driver of the volume was
            # dispatched before it; only the boot manager's own load option
            # (the shell) may follow.
            later = [e["name"] for e in flash_order[flash_order.index(gate) + 1:]]
            self.facts["images_loaded_after_battery_gate"] = later
            if [e for e in flash_order[flash_order.index(gate) + 1:] if e["code_type"] != "EfiLoaderCode"]:
                self.problems.append("drivers dispatched after BatteryGate: %s" % ", ".join(later))
        self.image_entries = {image: by_file.get(guids[image]) for image in RUNTIME_IMAGES}

    def check_linux(self, text, images):
        for trouble in RUNTIME_TROUBLE:
            bad = re.search(trouble, text)
            if bad:
                self.problems.append("the kernel reports %r" % bad.group(0))
        m = re.search(SETUP_READ, text, re.M)
        if self.gate_on:
            if not m:
                self.problems.append("init did not read \"Setup\" through the runtime services (the relay)")
            else:
                read = tuple(map(int, m.groups()))
                self.facts["setup_read_by_linux"] = read
                if read != (SETUP_BYTES, SETUP_ATTRIBUTES, LIMIT, ENABLE):
                    self.problems.append("Linux read \"Setup\" as %s; the store holds %s" %
                                         (read, (SETUP_BYTES, SETUP_ATTRIBUTES, LIMIT, ENABLE)))
        ranges = memattr_ranges(text)
        if not ranges:
            self.problems.append("the kernel printed no memory-attributes table (is efi=debug on?)")
        code_ranges = runtime_code_ranges(text)
        self.facts["memattr"] = {}
        for image in RUNTIME_IMAGES:
            entry = self.image_entries.get(image)
            if entry is None:
                continue
            base = entry["base"]
            layout = pe_layout(self.built_file(image, ".efi"))
            last = base + layout[1] - 1
            self.facts["memattr"][image] = [
                "0x%X-0x%X [%s|%s]" % (a, b, kind, "|".join(sorted(flags))) for a, b, kind, flags in ranges
                if a <= last and b >= base]
            if not any(a <= base <= b for a, b in code_ranges):
                self.problems.append("%s's load address 0x%X lies in no runtime-code range of the memory map" %
                                     (image, base))
            found = page_problems(image, base, layout, ranges)
            self.problems += found
            if not found:
                progress("%s: every page described as its section says (%d pages)" %
                         (image, len(expected_pages(layout))))

    def elapsed(self, offset):
        return round(self.machine.arrival_time(offset - 1) - self.machine.started, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--efi-dir", required=True, help="folder with the images and their .ffs files")
    parser.add_argument("--test-images", required=True, help="folder with FlashPlatform.ffs and GetVariableRelay.ffs")
    parser.add_argument("--guest-cache", required=True, help="folder for the kernel and busybox packages")
    parser.add_argument("--out", required=True, help="folder for the flash copy, console log and drive")
    parser.add_argument("--timeout", type=float, default=CASE_TIMEOUT, help="the case's time-out, in seconds")
    parser.add_argument("--charger-setup-from-shell", action="store_true",
                        help="leave ChargerSetup out of the flash; the shell loads it")
    parser.add_argument("--expect-failure", metavar="REGEX",
                        help="pass only when the case fails with a problem that matches REGEX")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)

    try:
        find_firmware()
        guest = linux_guest.prepare(os.path.abspath(args.guest_cache), progress)
    except (RuntimeError, linux_guest.GuestError) as error:
        print("flash: %s" % error, file=sys.stderr)
        return 1

    case = FlashCase(args, guest)
    started = time.monotonic()
    deadline = started + args.timeout
    result = {"timeout_s": args.timeout, "kernel": guest["version"], "charger_setup_from_shell": case.from_shell}
    try:
        run_with_kernel_account(case, deadline, args.timeout)
        result["passed"] = not case.problems
        if case.problems:
            result["error"] = "; ".join(case.problems)
    except (varstore.StoreError, firmware_volume.VolumeError, CaseFailure, CaseTimeout, RuntimeError) as error:
        result["passed"] = False
        kind = "timed out" if isinstance(error, CaseTimeout) else "failed"
        result["error"] = "%s after %.1f s: %s" % (kind, time.monotonic() - started, error)
    result["seconds"] = round(time.monotonic() - started, 1)
    result["problems"] = case.problems
    result.update(case.facts)
    text = case.machine.text() if case.machine is not None else ""
    result["kernel_lines"] = kernel_lines(text)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "result.json"), "w") as f:
        json.dump(result, f, indent=2)

    if result["passed"]:
        progress("PASS in %.1f s (time-out %d s)" % (result["seconds"], args.timeout))
    else:
        progress("FAIL: " + result["error"])
    for key in ("flash_build_s", "gate_message_s", "gate_held_boot_s", "shell_s", "kernel_start_s",
                "kernel_to_init_s", "images_loaded_after_battery_gate", "setup_read_by_linux"):
        if key in result:
            progress("  %s: %s" % (key, result[key]))
    for image, facts in result.get("images", {}).items():
        if "position" in facts:
            progress("  %s: image %d of the %d loaded from the volume (after %s), %s" %
                     (image, facts["position"], facts["of"], facts["after"], facts["code_type"]))
    for image, lines in result.get("memattr", {}).items():
        for line in lines:
            progress("  memattr over %s: %s" % (image, line))
    if not result["passed"] and not args.expect_failure:
        print("----- console (%s/console.txt) -----" % args.out)
        print(text.rstrip())
        print("----- end of console -----", flush=True)

    if args.expect_failure:
        # The checks must be what failed, after a boot that got through to Linux.
        matched = [p for p in case.problems if re.search(args.expect_failure, p)]
        expected = not result["passed"] and "kernel_to_init_s" in case.facts and bool(matched)
        for line in matched or case.problems or fault_lines(text):
            progress("  " + line)
        progress("%s: the case %s" % ("PASS" if expected else "FAIL",
                                      "fails with %r, as it must" % args.expect_failure if expected else
                                      "did not fail with %r" % args.expect_failure))
        return 0 if expected else 1
    return 0 if result["passed"] else 1


if __name__ == "__main__":
    sys.exit(main())
