// Which I2C bus protocol instance serves a controller: the one whose device
// path ends in an Expanded ACPI node with the wanted CID and CIDSTR.
#pragma once

#include "efi/efi_protocols.h"

// The handle's device path, or null when it has none.
EFI_DEVICE_PATH_PROTOCOL* GetHandleDevicePath(EFI_HANDLE Handle);

// The handle's last device-path node before the end node when it is an
// Expanded ACPI node whose CID is Cid and, for a Cid of 0, whose CIDSTR is
// Name; otherwise null. A path holding a node shorter than its 4-byte header
// never matches; nor does an Expanded ACPI node too short for its CID, or
// whose strings run past its length.
EFI_DEVICE_PATH_PROTOCOL* MatchI2cBusDevicePath(EFI_HANDLE Handle, UINT32 Cid, const CHAR8* Name);
