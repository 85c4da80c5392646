"""One QEMU machine with U-Boot's x86_64 build as its firmware: QEMU's default
pc machine, the drive folder as a virtio FAT disk, the serial console and QMP.

The console, QMP and every bounded wait are those of ovmf_machine.Machine.
"""

import os
import re
import shutil

from ovmf_machine import QEMU, Machine

# Debian's u-boot-qemu: the 64-bit build, the one that runs x64 UEFI images.
UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"


def find_uboot():
    """(qemu path, U-Boot image) or raises with what is missing."""
    qemu = shutil.which(QEMU)
    if qemu is None:
        raise RuntimeError("%s not found: install the Debian package qemu-system-x86 "
                           "(scripts/deps.sh does, unless E2E_OVMF=OFF)" % QEMU)
    if not os.path.exists(UBOOT_ROM):
        raise RuntimeError("U-Boot not found at %s: install the Debian package u-boot-qemu" % UBOOT_ROM)
    return qemu, UBOOT_ROM


class UBootMachine(Machine):
    def firmware_command(self):
        qemu, rom = find_uboot()
        return [qemu, "-bios", rom, "-drive", "if=virtio,format=raw,file=fat:rw:" + self.drive]

    def cpu_parked(self, deadline):
        """True when the processor spins on a jump to itself (EB FE at its
        instruction pointer): where U-Boot ends a shutdown request it cannot
        carry out."""
        reply = self._qmp_command({"execute": "human-monitor-command",
                                   "arguments": {"command-line": "x/2xb $pc"}}, deadline)
        found = re.search(r":\s*0x([0-9a-f]{2})\s+0x([0-9a-f]{2})", reply)
        return found is not None and found.groups() == ("eb", "fe")
