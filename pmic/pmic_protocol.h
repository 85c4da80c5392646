// The PMIC protocol: how firmware around an image reaches the PMIC
// operation table the image selected. Once SelectPmicSet has chosen a
// table, the image installs one instance on its own image handle under
// kPmicProtocolGuid (efi/efi_guids.h); without a table it installs nothing.
// Callers find it with LocateProtocol, LocateHandleBuffer or, knowing the
// image, HandleProtocol on its handle.
#pragma once

#include "efi/efi_system_table.h"
#include "pmic/pmic_operations.h"

// The interface. Later revisions only append members.
struct PmicProtocol {
  UINT32 Revision;                   // kPmicProtocolRevision
  UINT8 BoardType;                   // the board type that selected the table, 0 to kPmicLastBoardType
  UINT8 Reserved[3];                 // zero
  const PmicOperations* Operations;  // the selected table; never null in an installed instance
};
static_assert(offsetof(PmicProtocol, Revision) == 0, "PMIC protocol layout");
static_assert(offsetof(PmicProtocol, BoardType) == 4, "PMIC protocol layout");
static_assert(offsetof(PmicProtocol, Operations) == 8, "PMIC protocol layout");
static_assert(sizeof(PmicProtocol) == 16, "PMIC protocol layout");

constexpr UINT32 kPmicProtocolRevision = 0x00010000;

// Start-up step, right after SelectPmicSet: installs the protocol on
// ImageHandle when a table is selected. EFI_NOT_FOUND without a table;
// otherwise what InstallProtocolInterface returned. The shell ignores it:
// a failed install leaves the rest of the image as it was.
EFI_STATUS InstallPmicProtocol(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
