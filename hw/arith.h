// 64-bit multiply and divide helpers of the time base.
#pragma once

#include "efi/efi_types.h"

inline UINT64 MultiplyU64ByU32(UINT64 a, UINT32 b) { return a * b; }
inline UINT64 MultiplyU64ByU64(UINT64 a, UINT64 b) { return a * b; }
// The divisor must not be 0; every caller passes a constant.
inline UINT64 DivideU64ByU32(UINT64 a, UINT32 b) { return a / b; }
