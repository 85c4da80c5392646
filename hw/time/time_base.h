// TSC time base: the frequency is adopted from the platform's configuration
// table or measured once against the ACPI PM timer and published there.
#pragma once

#include "efi/efi_system_table.h"

// The PM timer is read at most this many times while measuring; a timer that
// does not count (absent decode, a board without it) ends the measurement.
constexpr UINT32 kPmTimerMaxPolls = 100000;
// 3579 ticks of the 3.579545 MHz PM timer are about one millisecond.
constexpr UINT32 kPmTicksPerMillisecond = 3579;
// Used when the PM timer never advanced: no real TSC runs faster, so every
// delay lasts at least as long as asked for.
constexpr UINT64 kFallbackTscFrequency = 6000000000ULL;

EFI_STATUS InitTimeBase(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
UINT64 GetTscFrequency();
// Ticks per second, or 0 when the PM timer did not advance within kPmTimerMaxPolls reads.
UINT64 CalibrateTscFrequency();
UINT64 DelayTscTicks(UINT64 Ticks);
UINTN DelayMicroseconds(UINTN Microseconds);
