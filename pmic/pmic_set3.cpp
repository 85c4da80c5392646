/*
 * Drives the board-type-3 PMIC devices on I2C controller 6 with one-byte SocI2cRead and
 * SocI2cWrite transfers, most of them followed by a fixed delay. Initialize reads the board
 * variant from the platform-information record and programs the converter, main and auxiliary
 * devices. For variant 8 it also writes settings through the auxiliary device's indirect access to
 * device 0x6B, and for variants 9 and 10 it adds extra writes. It finishes by capturing the main
 * device's 16-bit event word into the shared CapturedEventWord and then clearing it, so
 * GetEventWord later returns what Initialize saw. ReadConversionA requests and polls a conversion
 * and scales its result, and CheckMeasurement tests that result against a window.
 */
#include "hw/message_bus/sideband_access.h"
#include "pmic/pmic_set3.h"

#include "hw/i2c/i2c_transfer.h"
#include "hw/time/time_base.h"
#include "pmic/module_state.h"
#include "pmic/pmic_table_helpers.h"
#include "shell/firmware_tables.h"

namespace {

constexpr UINT8 kController = 6;
constexpr UINT8 kMain = 0x6E;
constexpr UINT8 kAux = 0x5E;
constexpr UINT8 kConverter = 0x4F;

// Main-device registers.
constexpr UINT8 kConversionStatusRegister = 0x08;
constexpr UINT8 kStatusCRegister = 0x1E;
constexpr UINT8 kEventWordHighRegister = 0x20;
constexpr UINT8 kEventWordLowRegister = 0x21;
constexpr UINT8 kEventFlagsRegister = 0x22;
constexpr UINT8 kEventAckRegister = 0x27;
// Written to the event and conversion status registers to clear them.
constexpr UINT8 kClearAll = 0xFF;
// Auxiliary-device registers.
constexpr UINT8 kAuxControlRegister = 0x07;
constexpr UINT8 kAuxOptionRegister = 0x17;
constexpr UINT8 kAuxFinalRegister = 0x1D;
constexpr UINT8 kAuxFinalValue = 0x7E;
// The auxiliary device's indirect access to the device behind it.
constexpr UINT8 kIndirectCommandRegister = 0x24;  // 0x02 reads the target into 0x28, 0x01 writes 0x27 to it
constexpr UINT8 kIndirectAddressRegister = 0x25;
constexpr UINT8 kIndirectTargetRegister = 0x26;
constexpr UINT8 kIndirectWriteDataRegister = 0x27;
constexpr UINT8 kIndirectReadDataRegister = 0x28;
constexpr UINT8 kIndirectRead = 0x02;
constexpr UINT8 kIndirectWrite = 0x01;
// Every indirect access in this file targets this device.
constexpr UINT8 kIndirectDevice = 0x6B;

// Bits 31:24 of this sideband register become the value of auxiliary register 0x3B.
constexpr UINT32 kSidebandLimitRegister = 0x137;

// Settling times, in microseconds.
constexpr UINTN kShortSettleUs = 5;
constexpr UINTN kSettleUs = 50;
constexpr UINTN kIndirectSettleUs = 100;
constexpr UINTN kEventSettleUs = 500;
constexpr UINTN kAckSettleUs = 10;


// Each setting is written and then read back with a 50 us delay after each step; the value read
// back is discarded.
constexpr RegisterValue kMainSettingsList[] = {
    {0x0D, 0x80}, {0x12, 0xB0}, {0x13, 0x00}, {0x14, 0x1A}, {0x19, 0x60}, {0x25, 0x13}, {0x57, 0x01},
    {0x59, 0x01}, {0x5A, 0x01}, {0x5D, 0x01}, {0xC6, 0x3D}, {0x67, 0x01}, {0x3B, 0x3A}, {0x3C, 0x3A},
    {0x5F, 0x01}, {0x30, 0x4A}, {0x31, 0x4A}, {0x2C, 0x2B}, {0x2A, 0x1F},
};

// Devices that each receive one setting, in this order.
constexpr UINT8 kSingleSettingDevices[] = {0x10, 0x18, 0x12, 0x1A};
constexpr RegisterValue kSingleSetting = {0x30, 0xD3};

// Scale of a conversion result by the high nibble of its high byte, in
// millionths of a count.
constexpr UINT32 kConversionScale[16] = {0, 260420, 130210, 65100, 32550, 16280, 8140, 4070, 2030, 0, 0, 0, 0, 0, 0, 0};

// A read stores into Buffer only when the transfer succeeded; a failed read
// leaves it as it was.
EFI_STATUS Read(UINT8 Device, UINT8 Register, UINT8* Buffer) {
  // Seeding the local byte with *Buffer makes a failed transfer leave the caller's byte as it was.
  UINT8 byte = *Buffer;
  const EFI_STATUS status = SocI2cRead(kController, Device, Register, 1, &byte);
  if (!EFI_ERROR(status)) *Buffer = byte;
  return status;
}

VOID Write(UINT8 Device, UINT8 Register, UINT8 Value) { SocI2cWrite(kController, Device, Register, 1, &Value); }

VOID Delay(UINTN Microseconds) { DelayMicroseconds(Microseconds); }

// One read-modify-write of a register behind the auxiliary device: the read
// lands in *Buffer (kept on failure), which then carries the new value.
VOID IndirectUpdate(UINT8 Target, UINT8 Clear, UINT8 Set, UINT8* Buffer) {
  // The address and target are sent again before the write phase, so the write does not rely on
  // them surviving the read command.
  Write(kAux, kIndirectAddressRegister, kIndirectDevice);
  Delay(kIndirectSettleUs);
  Write(kAux, kIndirectTargetRegister, Target);
  Delay(kIndirectSettleUs);
  Write(kAux, kIndirectCommandRegister, kIndirectRead);
  Delay(kIndirectSettleUs);
  Read(kAux, kIndirectReadDataRegister, Buffer);
  Delay(kIndirectSettleUs);
  *Buffer = static_cast<UINT8>((*Buffer & ~Clear) | Set);
  Write(kAux, kIndirectAddressRegister, kIndirectDevice);
  Delay(kIndirectSettleUs);
  Write(kAux, kIndirectTargetRegister, Target);
  Delay(kIndirectSettleUs);
  Write(kAux, kIndirectWriteDataRegister, *Buffer);
  Delay(kIndirectSettleUs);
  Write(kAux, kIndirectCommandRegister, kIndirectWrite);
  Delay(kSettleUs);
}

// Called only for variant 8, after Initialize has already set bit 0 of the auxiliary control
// register; it sets that bit again before setting bit 6 of the option register.
VOID VariantWithIndirectSettings() {
  UINT8 b = 0;
  Read(kAux, kAuxControlRegister, &b);
  b |= 0x01;
  Delay(kSettleUs);
  Write(kAux, kAuxControlRegister, b);
  Delay(kSettleUs);
  Read(kAux, kAuxOptionRegister, &b);
  b |= 0x40;
  Delay(kSettleUs);
  Write(kAux, kAuxOptionRegister, b);
  Delay(kSettleUs);
  UINT8 r = 0;
  // Register 0x05 loses bits 5:4; register 0x01 loses bit 4 and gains bit 5. The buffer r is
  // shared, so if the second read fails, that update starts from the first update's result.
  IndirectUpdate(0x05, 0x30, 0x00, &r);
  IndirectUpdate(0x01, 0x10, 0x20, &r);
}

// Called only for variants 9 and 10, near the end of Initialize. It writes to both the main device
// and the converter.
VOID VariantExtraWrites() {
  Delay(kIndirectSettleUs);
  Write(kMain, 0xCD, 0x33);
  Delay(kIndirectSettleUs);
  Write(kMain, 0x9D, 0x02);
  Delay(kIndirectSettleUs);
  Write(kConverter, 0xCC, 0x2A);
}

// --- handlers ---------------------------------------------------------------------

VOID ClearEventWord() {
  // Each of the two clears is preceded by a 500 us delay.
  Delay(kEventSettleUs);
  Write(kMain, kEventWordHighRegister, kClearAll);
  Delay(kEventSettleUs);
  Write(kMain, kEventWordLowRegister, kClearAll);
}

EFI_STATUS Initialize() {
  const UINT8* record = FindPlatformInfoRecord(GetHobList());
  // Without a record the variant is 0, which matches none of the variant checks, so only the
  // shared set-up runs.
  const UINT8 variant = record != nullptr ? record[kPlatformInfoBoardVariantOffset] : 0;

  UINT8 scratch = 0;
  // The value read back from the converter is discarded.
  Write(kConverter, 0xDF, 0x19);
  Delay(kSettleUs);
  Read(kConverter, 0xDF, &scratch);
  Delay(kSettleUs);

  for (const RegisterValue& setting : kMainSettingsList) {
    Write(kMain, setting.Register, setting.Value);
    Delay(kSettleUs);
    Read(kMain, setting.Register, &scratch);
    Delay(kSettleUs);
  }

  // Read without the bus semaphore, like every message-bus access.
  const UINT32 limits = SidebandRead(kSidebandPort, kSidebandLimitRegister);
  // For example, a sideband value of 0x5A000000 writes 0x5A to auxiliary register 0x3B.
  const RegisterValue auxSettings[] = {{0x38, 0x00}, {0x39, 0x50}, {0x3A, 0x02}, {0x3B, static_cast<UINT8>(limits >> 24)}};
  for (const RegisterValue& setting : auxSettings) {
    Write(kAux, setting.Register, setting.Value);
    Delay(kShortSettleUs);
  }

  UINT8 b = 0;
  // A failed read leaves b at 0, so only bit 0 is then written.
  Read(kAux, kAuxControlRegister, &b);
  b |= 0x01;
  Delay(kShortSettleUs);
  Write(kAux, kAuxControlRegister, b);
  Delay(kShortSettleUs);

  if (variant == kPmicSet3VariantWithIndirectSettings) VariantWithIndirectSettings();

  Delay(kShortSettleUs);
  Write(kAux, kAuxFinalRegister, kAuxFinalValue);

  for (const UINT8 device : kSingleSettingDevices) {
    Delay(kSettleUs);
    Write(device, kSingleSetting.Register, kSingleSetting.Value);
  }

  if (variant >= kPmicSet3FirstVariantWithExtraWrites && variant <= kPmicSet3LastVariantWithExtraWrites) {
    VariantExtraWrites();
  }

  Delay(kSettleUs);
  Delay(kEventSettleUs);
  UINT8 high = 0;
  // A failed high read counts as 0, while a failed low read makes the whole captured word 0. For
  // example, high 0x12 and low 0x34 give 0x1234.
  if (EFI_ERROR(Read(kMain, kEventWordHighRegister, &high))) high = 0;
  Delay(kEventSettleUs);
  UINT8 low = 0;
  const EFI_STATUS lowStatus = Read(kMain, kEventWordLowRegister, &low);
  CapturedEventWord = EFI_ERROR(lowStatus) ? 0 : static_cast<UINT16>((high << 8) | low);

  // Clears the event word only after it has been captured; GetEventWord returns the saved copy,
  // not a new read.
  ClearEventWord();
  return EFI_SUCCESS;
}

// On failure the status is returned and *Flags keeps its prior value.
EFI_STATUS GetEventFlags(UINT8* Flags) { return Read(kMain, kEventFlagsRegister, Flags); }

BOOLEAN TestStatusC() {
  UINT8 b = 0;
  // A failed read leaves b at 0, which gives FALSE.
  Read(kMain, kStatusCRegister, &b);
  return (b & 0x01) != 0;
}

VOID ClearEventFlags() {
  Delay(kEventSettleUs);
  Write(kMain, kEventFlagsRegister, kClearAll);
}

// In this file only Initialize sets this value.
UINT16 GetEventWord() { return CapturedEventWord; }

BOOLEAN TestStatusD() {
  UINT8 b = 0;
  Read(kMain, kEventAckRegister, &b);
  Delay(kAckSettleUs);
  // A failed read leaves b at 0, which gives TRUE.
  return (b & 0x10) == 0;
}

// Arms the status register and the converter for a new conversion.
VOID RequestConversion() {
  // Clears the status register before starting the converter, so a ready status read afterwards
  // belongs to the new conversion.
  Write(kMain, kConversionStatusRegister, kClearAll);
  Delay(kPmicSet3ConversionDelayUs);
  Write(kConverter, 0x02, 0x10);
  Delay(kPmicSet3ConversionDelayUs);
}

UINT16 ReadConversionA() {
  Write(kMain, 0x15, 0xFD);
  Delay(kPmicSet3ConversionDelayUs);
  Write(kMain, 0x02, 0xF7);
  Delay(kPmicSet3ConversionDelayUs);
  RequestConversion();

  UINT8 high = 0;
  UINT8 low = 0;
  UINT8 status = 0;
  // Each miss clears the bytes and requests again. A failed status read stops the loop with the
  // bytes as they stand, so ten misses or an early failure give 0.
  for (UINT32 attempt = 0; attempt < kPmicSet3ConversionTries; ++attempt) {
    if (EFI_ERROR(Read(kMain, kConversionStatusRegister, &status))) break;
    Delay(kPmicSet3ConversionDelayUs);
    if (status == kPmicSet3ConversionReady) {
      Read(kConverter, 0x07, &low);
      Delay(kPmicSet3ConversionDelayUs);
      Read(kConverter, 0x06, &high);
      break;
    }
    RequestConversion();
    high = 0;
    low = 0;
  }
  // For example, high 0x12 and low 0x34 give raw 0x234 = 564, and 564 * 260420 / 1000000 = 146.
  // The largest product, 4095 * 260420, fits in 32 bits.
  const UINT32 raw = (static_cast<UINT32>(high & 0x0F) << 8) + low;
  return static_cast<UINT16>(raw * kConversionScale[high >> 4] / 1000000u);
}

// For example, 85 wraps to 65531 and gives FALSE, 110 gives 20 and TRUE, and the 0 of a timed-out
// conversion gives FALSE.
BOOLEAN CheckMeasurement() {
  // 90 to 110 inclusive, as one unsigned comparison.
  return static_cast<UINT16>(ReadConversionA() - 90) <= 20;
}

UINT8 AcknowledgeEvents() {
  // Returns the register as read back after the write, or 0 if that read fails.
  Write(kMain, kEventAckRegister, 0x40);
  Delay(kAckSettleUs);
  UINT8 b = 0;
  Read(kMain, kEventAckRegister, &b);
  Delay(kAckSettleUs);
  return b;
}

}  // namespace

// The values 6, 0x5E and 0x6E match kController, kAux and kMain, and 3 is the board type. The
// nullptr slots have to be checked before a call through them.
constexpr PmicOperations kPmicSet3 = {
    .Descriptor = {6, 0x5E, 0x6E, 3},
    .ReadRegister = ReturnFalse,
    .WriteRegister = ReturnSuccess,
    .ReadAuxRegister = ReturnFalse,
    .WriteAuxRegister = ReturnSuccess,
    .ApplySettingsA = ReturnSuccess,
    .ConfigureGpio = ReturnSuccess,
    .ApplySettingsB = ReturnSuccess,
    .ApplySettingsC = ReturnSuccess,
    .Initialize = Initialize,
    .ApplyInitTable = ReturnSuccess,
    .GetEventFlags = GetEventFlags,
    .GetAlertFlags = nullptr,
    .GetStatusFlags = nullptr,
    .TestStatusA = ReturnTrue,
    .TestStatusB = ReturnTrue,
    .TestStatusC = TestStatusC,
    .ClearAlertFlags = nullptr,
    .ClearEventFlags = ClearEventFlags,
    .ClearEventWord = ClearEventWord,
    .GetEventWord = GetEventWord,
    .TestStatusD = TestStatusD,
    .SaveAndDisable = nullptr,
    .RestoreAndEnable = nullptr,
    .TestStatusE = ReturnTrue,
    .ApplyIdFixup = ReturnSuccess,
    .ProgramAuxSequence = nullptr,
    .ReservedA = ReturnSuccess,
    .SelectMode = ReturnSuccess,
    .ReadConversionA = ReadConversionA,
    .ReadConversionB = ReturnSuccess,
    .GetStatusBitsA = ReturnFalse,
    .GetStatusBitsB = ReturnFalse,
    .GetDeviceId = ReturnSuccess,
    .ReservedB = ReturnSuccess,
    .GetValueIfValid = ReturnSuccess,
    .CheckMeasurement = CheckMeasurement,
    .ProgramAndVerify = nullptr,
    .GetValueRaw = nullptr,
    .ApplySettingsD = nullptr,
    .DetectType = nullptr,
    .PeekEvents = nullptr,
    .ReadConversionC = nullptr,
    .Read32BitValue = nullptr,
    .Read24BitValue = nullptr,
    .ApplyTypeSettings = nullptr,
    .AcknowledgeEvents = AcknowledgeEvents,
    .TestStatusF = nullptr,
};
