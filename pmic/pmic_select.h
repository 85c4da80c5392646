// Choosing the board's PMIC operation table at start-up, from the board
// type in the platform-information record. One copy of these globals per
// image; all zero at load.
#pragma once

#include "efi/efi_system_table.h"
#include "pmic/pmic_operations.h"

// The selected table; null while the board type selects none.
extern const PmicOperations* ActivePmicOperations;
// The board type of the last selection. kPmicNoBoardType when no record
// was ever found, so that no board's handlers take it for their own.
extern UINT8 PmicBoardType;
// Data of the platform-information record found at the last selection.
extern const UINT8* CachedPlatformInfo;

constexpr UINT8 kPmicNoBoardType = 0xFF;
// Board types 0 to kPmicLastBoardType select the set of the same number.
constexpr UINT8 kPmicLastBoardType = 4;

// Start-up step, the last of both images. Always EFI_SUCCESS. Without a
// record (and none cached from before) nothing is selected, as for a board
// type above kPmicLastBoardType.
EFI_STATUS SelectPmicSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
