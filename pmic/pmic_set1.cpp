/*
 * Board-type-1 PMIC operations for a main device on controller 6 and a second device on controller
 * 2, with every access made through the guarded primitives. Local Read and Write wrap the main
 * device and drop write statuses. Conversions go through ConvertChannel and ChannelResult, and
 * ChannelResult acknowledges a finished conversion in the status register. ReadConversionB adds a
 * calibration correction and leaves its offset and trim in module state. Type detection on the
 * second device feeds ApplyTypeSettings.
 */
#include "hw/message_bus/sideband_access.h"
#include "hw/power/power_control.h"
#include "pmic/pmic_set1.h"

#include "hw/register_access.h"
#include "pmic/module_state.h"
#include "pmic/pmic_event_register.h"
#include "pmic/pmic_register_access.h"
#include "pmic/pmic_select.h"
#include "pmic/pmic_table_helpers.h"

namespace {

constexpr UINT8 kBoardType = 1;
constexpr PmicDevice kMain = {6, 0x5E};
// Only detection, ApplySettingsD and ApplyTypeSettings reach this device, always through the
// guarded pair.
constexpr PmicDevice kSecond = {2, 0x6B};

// Main-device registers.
constexpr UINT8 kIdentificationRegister = 0x00;
constexpr UINT8 kConversionStatusRegister = 0x01;  // bit 2: a conversion has finished; 0x04 acknowledges it
constexpr UINT8 kConversionFinished = 0x04;
constexpr UINT8 kStatusRegister = 0x03;
constexpr UINT8 kEventRegister = 0x12;
constexpr UINT8 kCalibrationEnableRegister = 0x18;
constexpr UINT8 kCalibrationEnableValue = 0x10;
constexpr UINT8 kLimitTRegister = 0x23;
constexpr UINT8 kLimitURegister = 0x22;
constexpr UINT8 kVerifiedRegister = 0x27;
constexpr UINT8 kVerifiedValue = 0x59;
constexpr UINT8 kConversionControlRegister = 0x50;  // bit 0 start/running, bits 2:1 channel, bit 5 prepared
constexpr UINT8 kConversionStart = 0x01;
constexpr UINT8 kConversionPrepare = 0x20;
constexpr UINT8 kCalibrationRegister = 0x53;
constexpr UINT8 kMeasurementStartValue = 0xA5;  // channel 2, started
constexpr UINT8 kMeasurementHighRegister = 0x58;
constexpr UINT8 kMeasurementLowRegister = 0x59;
// Second-device registers.
constexpr UINT8 kSecondSettingsRegister = 0x00;  // bits 2:0 by detected type
constexpr UINT8 kSecondDetectionRegister = 0x08;  // bits 7:6 the detected type

constexpr UINT32 kSidebandLimitRegister = 0x137;
constexpr UINTN kPowerManagementSettingsRegister = 0xFED030B0;
constexpr UINT32 kPowerManagementSettings = 0x000C0621;

constexpr PackedInitEntry kSettingsBTable[] = {
    {0x02, RegInitMerge, 0xFF, 0xC0},
};

constexpr PackedInitEntry kInitializeTable[] = {
    {0x10, RegInitMerge, 0x0C, 0x0C}, {0x4E, RegInitMerge, 0xFF, 0x1D}, {0x4D, RegInitMerge, 0xFF, 0x1D},
    {0x4C, RegInitMerge, 0xFF, 0x1D}, {0x47, RegInitMerge, 0xFF, 0x1D}, {0x49, RegInitMerge, 0xFF, 0x31},
    {0x4A, RegInitMerge, 0xFF, 0x59}, {0x4B, RegInitMerge, 0xFF, 0x59}, {0x01, RegInitMerge, 0x01, 0x01},
    {0x27, RegInitMerge, 0xFF, 0x59},
};


constexpr FlagBit kEventFlagBits[] = {{0x02, 0x04}, {0x04, 0x02}, {0x01, 0x01}};
// GetAlertFlags and GetEventWord both use this table, so they report the same translation of the
// event register.
constexpr FlagBit kAlertFlagBits[] = {{0x80, 0x04}, {0x40, 0x10}, {0x20, 0x08}};
constexpr FlagBit kStatusFlagBits[] = {{0x10, 0x04}, {0x20, 0x01}};


// Events in bits 3:0 of the event register make PeekEvents report it.
constexpr UINT8 kPeekEventBits = 0x0F;

// Second-device settings written by ApplySettingsD, in order.
constexpr RegisterValue kSecondSettingsD[] = {
    {0x00, 0x35}, {0x01, 0x1A}, {0x02, 0x80}, {0x03, 0x11}, {0x04, 0xD6}, {0x05, 0x8C},
};
// Register 0x60 is written twice, 0x00 then 0x3D, after all the second-device settings.
constexpr RegisterValue kMainSettingsD[] = {{0x60, 0x00}, {0x60, 0x3D}};

// Detected type by bits 7:6 of the detection register.
struct DetectedType {
  UINT8 Code;
  BOOLEAN Detected;
};
// Indexed by a two-bit value, so all four entries can be reached; only index 0 reports no type.
constexpr DetectedType kDetectedTypes[4] = {{0, FALSE}, {3, TRUE}, {1, TRUE}, {2, TRUE}};
// Bits 2:0 of the second device's settings register by detected code; 0: no write.
constexpr UINT8 kTypeSettingField[4] = {0, 2, 5, 5};

// Result registers by channel: high, low.
constexpr UINT8 kChannelResultRegisters[4][2] = {{0x54, 0x55}, {0x56, 0x57}, {0x58, 0x59}, {0x5A, 0x5B}};

// Write statuses are dropped; the guarded write returns EFI_SUCCESS anyway.
UINT8 Read(UINT8 Register) { return PmicReadGuarded(kMain, Register); }
VOID Write(UINT8 Register, UINT8 Value) { PmicWriteGuarded(kMain, Register, Value); }

// (x - 51) / 2 in signed arithmetic, truncated toward zero, shifted into
// bits 7:2 of a limit register whose bits 1:0 are kept.
VOID WriteLimit(UINT8 Register, UINT8 Source) {
  // Source 71 gives (71 - 51) / 2 = 10 and a field of 0x28. Below 51 the quotient is negative and
  // its low bits fill the field: 40 gives -5 and a field of 0xEC.
  const INT32 q = (static_cast<INT32>(Source) - 51) / 2;
  const UINT8 field = static_cast<UINT8>(static_cast<UINT32>(q) << 2);
  const UINT8 old = Read(Register);
  Write(Register, static_cast<UINT8>(field | (old & 0x03)));
}

// Channel 0 keeps only bits 1:0 of its high register; the other channels use the full high byte.
// The finished conversion is acknowledged only after both result reads.
UINT16 ChannelResult(UINT8 Channel) {
  const UINT8 high = Read(kChannelResultRegisters[Channel][0]);
  const UINT8 low = Read(kChannelResultRegisters[Channel][1]);
  const UINT16 result =
      Channel == 0 ? static_cast<UINT16>(((high & 0x03) << 8) | low) : static_cast<UINT16>((high << 8) | low);
  Write(kConversionStatusRegister, kConversionFinished);
  return result;
}

// Sets the prepare bit first. It then rewrites bits 2:1 with the channel, keeping the other bits,
// and only then sets the start bit in a separate write. Polling needs both the finished status bit
// and a cleared start bit. A failed control read (0xFF) keeps start set, so it never counts as
// finished.
UINT16 ConvertChannel(UINT8 Channel) {
  Write(kConversionControlRegister, static_cast<UINT8>(Read(kConversionControlRegister) | kConversionPrepare));
  const UINT8 control = static_cast<UINT8>((Read(kConversionControlRegister) & 0xF9) | (Channel << 1));
  Write(kConversionControlRegister, control);
  Write(kConversionControlRegister, static_cast<UINT8>(control | kConversionStart));
  for (UINT32 poll = 0; poll < kPmicSet1ConversionPollLimit; ++poll) {
    const UINT8 status = Read(kConversionStatusRegister);
    const UINT8 running = Read(kConversionControlRegister);
    if ((status & kConversionFinished) != 0 && (running & kConversionStart) == 0) return ChannelResult(Channel);
  }
  return kPmicSet1ConversionTimeoutResult;
}

// The shift leaves only bits 7:6, so the result is 0 to 3; a failed read gives 3.
UINT8 DetectionBits() { return static_cast<UINT8>(PmicReadGuarded(kSecond, kSecondDetectionRegister) >> 6); }

// --- handlers ---------------------------------------------------------------------

UINT8 ReadRegister(UINT8 Register) { return Read(Register); }
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) { return PmicWriteGuarded(kMain, Register, Value); }

EFI_STATUS ApplyInitTable(const RegisterInitEntry* Table, UINT32 Count) {
  return PmicApplyInitTableGuarded(kMain, Table, Count);
}

EFI_STATUS ApplySettingsB() {
  PmicApplyPackedTableGuarded(kMain, kSettingsBTable, CountOf(kSettingsBTable));
  return EFI_SUCCESS;
}

// Order: the power-control bits, then limit T from bits 31:24 and limit U from bits 23:16 of
// sideband register 0x137, then the MMIO settings, and last the main-device table. That table's
// final entry writes the register and value that ProgramAndVerify writes and checks.
EFI_STATUS Initialize() {
  SetPowerControlBits();
  const UINT32 limits = SidebandRead(kSidebandPort, kSidebandLimitRegister);
  WriteLimit(kLimitTRegister, static_cast<UINT8>(limits >> 24));
  WriteLimit(kLimitURegister, static_cast<UINT8>(limits >> 16));
  AndOrMmio32(kPowerManagementSettingsRegister, 0, kPowerManagementSettings);
  PmicApplyPackedTableGuarded(kMain, kInitializeTable, CountOf(kInitializeTable));
  return EFI_SUCCESS;
}

// Flags is zeroed before the read, so it stays 0 on EFI_DEVICE_ERROR.
EFI_STATUS GetEventFlags(UINT8* Flags) {
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  *Flags = 0;
  const UINT8 value = Read(kEventRegister);
  // The only handler that tells a failed read from a register of all ones.
  if (value == kPmicFailedReadValue) return EFI_DEVICE_ERROR;
  *Flags = TranslateFlags(value, kEventFlagBits);
  return EFI_SUCCESS;
}

// Unlike GetEventFlags, a failed read here is translated as if every bit were set.
EFI_STATUS GetAlertFlags(UINT32* Flags) {
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 value = Read(kEventRegister);
  *Flags = TranslateFlags(value, kAlertFlagBits);
  return EFI_SUCCESS;
}

EFI_STATUS GetStatusFlags(UINT32* Flags) {
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 value = Read(kStatusRegister);
  *Flags = TranslateFlags(value, kStatusFlagBits);
  return EFI_SUCCESS;
}

BOOLEAN TestStatusC() { return (Read(kStatusRegister) & 0x20) != 0; }
BOOLEAN TestStatusD() { return (Read(kStatusRegister) & 0x01) == 0; }

// 0xE0 covers bits 7:5 of the event register; ClearEventFlags writes 0x1F for bits 4:0.
EFI_STATUS ClearAlertFlags() {
  Write(kEventRegister, 0xE0);
  return EFI_SUCCESS;
}

VOID ClearEventFlags() { Write(kEventRegister, 0x1F); }

UINT16 GetEventWord() { return TranslateFlags(Read(kEventRegister), kAlertFlagBits); }

// A conversion already marked finished is read and acknowledged without starting another;
// otherwise channel 0 is converted afresh.
UINT16 ReadConversionC() {
  if ((Read(kConversionStatusRegister) & kConversionFinished) != 0) return ChannelResult(0);
  return ConvertChannel(0);
}

// The enable register is read, then set to 0x10 before the calibration byte is read. The high
// nibble is the offset and the low nibble a signed trim, where 8 to 15 stand for -8 to -1.
UINT16 ReadConversionB() {
  Read(kCalibrationEnableRegister);
  Write(kCalibrationEnableRegister, kCalibrationEnableValue);
  const UINT8 calibration = Read(kCalibrationRegister);
  ConversionOffset = static_cast<UINT8>(calibration >> 4);
  const INT32 trim = calibration & 0x0F;
  ConversionGainTrim = static_cast<INT8>(trim >= 8 ? trim - 16 : trim);
  const UINT16 raw = ReadConversionC();
  // A reading below the offset lies below the bottom of the range: it reads
  // as 0 rather than wrapping round to the top.
  if (raw < ConversionOffset) return 0;
  // raw is a 10-bit reading, so every product stays well inside 32 bits.
  INT32 p = static_cast<INT32>(raw - ConversionOffset) * (10000 - 15 * ConversionGainTrim);
  // Rounds half away from zero before dividing by 10000. For example, calibration 0x32 (offset 3,
  // trim 2) with raw 503 gives 500 * 9970 = 4985000, which rounds to 499 and scales by 46875 /
  // 10000 to 2339.
  p = p > 0 ? p + 5000 : p - 5000;
  const UINT16 corrected = static_cast<UINT16>(p / 10000);
  return static_cast<UINT16>((static_cast<INT32>(corrected) * 46875) / 10000);
}

// Bits 7:6 go to First and bits 5:3 to Second; bits 2:0 are dropped. For example, 0x9A gives 2 and
// 3.
EFI_STATUS GetDeviceId(UINT8* First, UINT8* Second) {
  const UINT8 value = Read(kIdentificationRegister);
  *First = static_cast<UINT8>(value >> 6);
  *Second = static_cast<UINT8>((value >> 3) & 0x07);
  return EFI_SUCCESS;
}

// Unless the selected board type is 1, returns kPmicSet1NoMeasurementResult without any access.
// The start value selects channel 2, whose result registers 0x58 and 0x59 are the ones read. No
// acknowledgement is written.
BOOLEAN CheckMeasurement() {
  if (PmicBoardType != kBoardType) return kPmicSet1NoMeasurementResult;
  Write(kConversionControlRegister, kMeasurementStartValue);
  BOOLEAN finished = FALSE;
  for (UINT32 poll = 0; poll < kPmicSet1MeasurementPollLimit && !finished; ++poll) {
    finished = (Read(kConversionControlRegister) & kConversionStart) == 0;
  }
  if (!finished) return kPmicSet1MeasurementTimeoutResult;
  const UINT8 high = Read(kMeasurementHighRegister);
  const UINT8 low = Read(kMeasurementLowRegister);
  const UINT32 measurement = (static_cast<UINT32>(high & 0x03) << 8) | low;
  return measurement < kPmicSet1MeasurementLimit;
}

// Bit 7 of the read-back is ignored, and 0x59 does not use it; after kPmicSet1ProgramAttempts
// failed rounds the result is EFI_TIMEOUT.
EFI_STATUS ProgramAndVerify() {
  for (UINT32 attempt = 0; attempt < kPmicSet1ProgramAttempts; ++attempt) {
    Write(kVerifiedRegister, kVerifiedValue);
    if ((Read(kVerifiedRegister) & 0x7F) == kVerifiedValue) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

EFI_STATUS ApplySettingsD() {
  for (const RegisterValue& setting : kSecondSettingsD) {
    PmicWriteGuarded(kSecond, setting.Register, setting.Value);
  }
  for (const RegisterValue& setting : kMainSettingsD) Write(setting.Register, setting.Value);
  return EFI_SUCCESS;
}

// Code is written on every path, including when no type is detected (code 0).
BOOLEAN DetectType(UINT8* Code) {
  const DetectedType& type = kDetectedTypes[DetectionBits()];
  *Code = type.Code;
  return type.Detected;
}

EFI_STATUS PeekEvents(UINT64* Events) { return PmicPeekEvents(kMain, kEventRegister, kPeekEventBits, Events); }

// Register 0x63 holds the most significant byte and 0x66 the least, which is read first;
// Read24BitValue does the same over 0x67 to 0x69.
UINT32 Read32BitValue() {
  const UINT32 byte0 = Read(0x66);
  const UINT32 byte1 = Read(0x65);
  const UINT32 byte2 = Read(0x64);
  const UINT32 byte3 = Read(0x63);
  return (byte3 << 24) | (byte2 << 16) | (byte1 << 8) | byte0;
}

UINT32 Read24BitValue() {
  const UINT32 byte0 = Read(0x69);
  const UINT32 byte1 = Read(0x68);
  const UINT32 byte2 = Read(0x67);
  return (byte2 << 16) | (byte1 << 8) | byte0;
}

// The argument is ignored. Codes 1, 2 and 3 write 2, 5 and 5 into bits 2:0 and keep bits 7:3; code
// 0 writes nothing. A failed detection read gives index 3, code 2 and field 5.
EFI_STATUS ApplyTypeSettings(UINT32) {
  UINT8 code = 0;
  DetectType(&code);
  const UINT8 field = kTypeSettingField[code];
  if (field != 0) {
    const UINT8 old = PmicReadGuarded(kSecond, kSecondSettingsRegister);
    PmicWriteGuarded(kSecond, kSecondSettingsRegister, static_cast<UINT8>((old & 0xF8) | field));
  }
  return EFI_SUCCESS;
}

UINT8 AcknowledgeEvents() { return PmicAcknowledgeEvents(kMain, kEventRegister); }

}  // namespace

// Slots this set does not implement are null; several take shared helpers such as ReturnSuccess,
// ReturnTrue, ReturnFalse or DoNothing.
constexpr PmicOperations kPmicSet1 = {
    .Descriptor = {6, 0x5E, 0x5E, 1},
    .ReadRegister = ReadRegister,
    .WriteRegister = WriteRegister,
    .ReadAuxRegister = nullptr,
    .WriteAuxRegister = nullptr,
    .ApplySettingsA = ReturnSuccess,
    .ConfigureGpio = ReturnSuccess,
    .ApplySettingsB = ApplySettingsB,
    .ApplySettingsC = ReturnSuccess,
    .Initialize = Initialize,
    .ApplyInitTable = ApplyInitTable,
    .GetEventFlags = GetEventFlags,
    .GetAlertFlags = GetAlertFlags,
    .GetStatusFlags = GetStatusFlags,
    .TestStatusA = ReturnTrue,
    .TestStatusB = ReturnTrue,
    .TestStatusC = TestStatusC,
    .ClearAlertFlags = ClearAlertFlags,
    .ClearEventFlags = ClearEventFlags,
    .ClearEventWord = DoNothing,
    .GetEventWord = GetEventWord,
    .TestStatusD = TestStatusD,
    .SaveAndDisable = nullptr,
    .RestoreAndEnable = nullptr,
    .TestStatusE = ReturnTrue,
    .ApplyIdFixup = nullptr,
    .ProgramAuxSequence = nullptr,
    .ReservedA = nullptr,
    .SelectMode = ReturnSuccess,
    .ReadConversionA = ReturnSuccess,
    .ReadConversionB = ReadConversionB,
    .GetStatusBitsA = ReturnFalse,
    .GetStatusBitsB = ReturnFalse,
    .GetDeviceId = GetDeviceId,
    .ReservedB = ReturnSuccess,
    .GetValueIfValid = ReturnSuccess,
    .CheckMeasurement = CheckMeasurement,
    .ProgramAndVerify = ProgramAndVerify,
    .GetValueRaw = nullptr,
    .ApplySettingsD = ApplySettingsD,
    .DetectType = DetectType,
    .PeekEvents = PeekEvents,
    .ReadConversionC = ReadConversionC,
    .Read32BitValue = Read32BitValue,
    .Read24BitValue = Read24BitValue,
    .ApplyTypeSettings = ApplyTypeSettings,
    .AcknowledgeEvents = AcknowledgeEvents,
    .TestStatusF = nullptr,
};
