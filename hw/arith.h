// The platform's 64-bit arithmetic primitives, in whose terms the time base
// is written. On x64 each is one instruction; they keep the 64-bit
// multiplies and divides in one place for firmware built where such
// operations need library routines.
#pragma once

#include "efi/efi_types.h"

inline UINT64 MultiplyU64ByU32(UINT64 a, UINT32 b) { return a * b; }
inline UINT64 MultiplyU64ByU64(UINT64 a, UINT64 b) { return a * b; }
// The divisor must not be 0; every caller passes a constant.
inline UINT64 DivideU64ByU32(UINT64 a, UINT32 b) { return a / b; }
