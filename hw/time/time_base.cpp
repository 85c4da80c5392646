#include "hw/time/time_base.h"

#include "efi/efi_guids.h"
#include "hw/arith.h"
#include "hw/chip_addresses.h"
#include "hw/module_state.h"
#include "hw/register_access.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

EFI_STATUS InitTimeBase(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  VOID* table = nullptr;
  if (!EFI_ERROR(FindConfigurationTable(&kTscFrequencyTableGuid, &table)) && table != nullptr) {
    TscFrequency = *static_cast<const UINT64*>(table);
    return EFI_SUCCESS;
  }
  const UINT64 measured = CalibrateTscFrequency();
  if (measured == 0) {
    // No working PM timer: keep a safe rate for our own delays and publish
    // nothing, so no later driver adopts a guess.
    TscFrequency = kFallbackTscFrequency;
    return EFI_SUCCESS;
  }
  VOID* block = nullptr;
  if (EFI_ERROR(gBootServices->AllocatePool(EfiBootServicesData, sizeof(UINT64), &block)) || block == nullptr) {
    // Never publish a table with a null pointer; the measurement still serves this image.
    TscFrequency = measured;
    return EFI_SUCCESS;
  }
  *static_cast<UINT64*>(block) = measured;
  TscFrequency = measured;
  if (EFI_ERROR(gBootServices->InstallConfigurationTable(&kTscFrequencyTableGuid, block))) {
    // Not published, so nobody else holds the block: return it. Later
    // drivers find no table and measure for themselves.
    gBootServices->FreePool(block);
  }
  return EFI_SUCCESS;
}

UINT64 GetTscFrequency() { return TscFrequency; }

UINT64 CalibrateTscFrequency() {
  if ((ReadMmio8(kPmBaseRegister) & kPmBaseDecodeEnable) == 0) {
    WriteMmio16(kPmBaseRegister, static_cast<UINT16>((kPmIoBaseAddress & 0xFF82) | kPmBaseDecodeEnable));
  }
  const UINT16 timerPort = kPmIoBaseAddress + kPmTimerPortOffset;
  const UINT32 start = ReadPort32(timerPort);
  const UINT64 tscStart = ReadTimeStampCounter();
  // Bit 23 of (start + 3579 - now) turns on once more than 3579 ticks have
  // passed, also across a wrap of the 24-bit counter.
  for (UINT32 polls = 0; polls < kPmTimerMaxPolls; ++polls) {
    const UINT32 now = ReadPort32(timerPort);
    if (((start + kPmTicksPerMillisecond - now) & (1u << 23)) != 0) {
      return MultiplyU64ByU32(ReadTimeStampCounter() - tscStart, 1000);
    }
    SpinPause();
  }
  return 0;
}

UINT64 DelayTscTicks(UINT64 Ticks) {
  const UINT64 end = ReadTimeStampCounter() + Ticks;
  UINT64 now = ReadTimeStampCounter();
  while (now <= end) {
    SpinPause();
    now = ReadTimeStampCounter();
  }
  return now;
}

UINTN DelayMicroseconds(UINTN Microseconds) {
  const UINT64 ticks = DivideU64ByU32(MultiplyU64ByU64(GetTscFrequency(), Microseconds), 1000000);
  DelayTscTicks(ticks);
  return Microseconds;
}
