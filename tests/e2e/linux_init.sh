#!/bin/sh
# Init of the Linux guest booted after the drivers: reads the platform's
# "Setup" variable back through the firmware's runtime services (the kernel
# has switched the firmware to virtual addresses by now), prints what it
# found on lines starting with "E2E-LINUX:" and powers the machine off.
/bin/busybox --install -s /bin
export PATH=/bin
echo "E2E-LINUX: init started"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
insmod /efivarfs.ko || echo "E2E-LINUX: efivarfs module not loaded"
if mount -t efivarfs efivarfs /sys/firmware/efi/efivars; then
  echo "E2E-LINUX: efivarfs mounted, $(ls /sys/firmware/efi/efivars | wc -l) variables"
else
  echo "E2E-LINUX: efivarfs not mounted"
fi
setup=/sys/firmware/efi/efivars/Setup-a04a27f4-df00-4d42-b552-39511302113d
if [ -f "$setup" ]; then
  # The file is the 4-byte attributes, then the variable's data: data byte N is at N + 4.
  attributes=$(od -A n -t u4 -N 4 "$setup" | tr -d ' ')
  set -- $(dd if="$setup" bs=1 skip=459 count=2 2>/dev/null | od -A n -t u1)
  echo "E2E-LINUX: Setup: $(($(wc -c < "$setup") - 4)) bytes, attributes $attributes, byte 455 = $1, byte 456 = $2"
else
  echo "E2E-LINUX: Setup: not found"
fi
echo "E2E-LINUX: runtime services: $(cat /sys/firmware/efi/runtime 2>/dev/null || echo none)"
echo "E2E-LINUX: powering off"
poweroff -f
