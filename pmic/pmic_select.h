// Choosing the board's PMIC operation table at start-up, from the board
// type in the platform-information record. The selection is kept in
// pmic/module_state.h.
#pragma once

#include "efi/efi_system_table.h"
#include "pmic/pmic_operations.h"

constexpr UINT8 kPmicNoBoardType = 0xFF;
// Board types 0 to kPmicLastBoardType select the set of the same number.
constexpr UINT8 kPmicLastBoardType = 4;

// Start-up step, the last of both images. Always EFI_SUCCESS. Without a
// record (and none cached from before) nothing is selected, as for a board
// type above kPmicLastBoardType.
EFI_STATUS SelectPmicSet(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
