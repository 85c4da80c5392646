// The platform-information record an earlier platform module leaves in the
// HOB list on the tablet, which OVMF's list lacks: the stand-in publishes a
// copy of the firmware's list with the record appended while the images
// run, and puts the firmware's own list back afterwards.
#pragma once

#include "efi/efi_types.h"

// Data bytes of the record, as the tablet's firmware gives it.
constexpr UINTN kStandInPlatformRecordBytes = 256;

struct HobListSwap {
  BOOLEAN Swapped;
  VOID* FirmwareList;
};

// Publishes the list with a record of board type BoardType (variant 0).
EFI_STATUS GivePlatformRecord(UINT8 BoardType, HobListSwap* Swap);
// Puts the firmware's list back. The copy stays allocated: the images keep
// pointers into it.
VOID RestoreHobList(HobListSwap* Swap);
