// Words for EFI_STATUS values, as printed by the %r conversion.
#pragma once

#include "efi/efi_types.h"

// Entries 0..5 are the warnings 0..5 (0 is success); entry 5 + n is error n
// for n = 1..33.
constexpr UINTN StatusTextCount = 39;

// The table's text for Status, or a null pointer when the status has none.
const CHAR8* StatusText(EFI_STATUS Status);
