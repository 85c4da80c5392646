// The few ASCII string routines the I2C bus path needs.
#pragma once

#include "efi/efi_types.h"

// Copies Src up to and including its NUL; returns Dest.
CHAR8* CopyAsciiString(CHAR8* Dest, const CHAR8* Src);
// Bytes before the NUL.
UINTN AsciiStringLength(const CHAR8* Str);
// Walks both strings while their bytes agree and A's byte is not NUL; the
// signed difference of the two bytes where it stopped, each taken as a signed
// 8-bit value. 0: equal.
INTN CompareAsciiStrings(const CHAR8* A, const CHAR8* B);
