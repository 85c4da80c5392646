/*
 * Drives the board-type-2 PMIC at address 0x34 on I2C controller 6 by filling a PmicOperations
 * table. Each slot points either to a handler here or to a shared stub such as ReturnSuccess,
 * ReturnFalse or DoNothing. Every register access goes through Read, Write and Update, which wrap
 * the guarded PMIC accessors for kMain. Initialize programs, in order, calibration defaults, a
 * 32-entry curve, a thermal value derived from a sideband register, a memory-mapped
 * power-management setting and the image's final table. CheckMeasurement and ApplyTypeSettings act
 * only when the shared PmicBoardType equals 2, and DetectType starts a detection and then polls
 * its start bit with fixed delays.
 */
#include "hw/message_bus/sideband_access.h"
#include "hw/power/power_control.h"
#include "pmic/pmic_set2.h"

#include "hw/register_access.h"
#include "hw/time/time_base.h"
#include "pmic/module_state.h"
#include "pmic/pmic_event_register.h"
#include "pmic/pmic_register_access.h"
#include "pmic/pmic_select.h"
#include "pmic/pmic_table_helpers.h"

namespace {

// CheckMeasurement and ApplyTypeSettings compare this with PmicBoardType and do nothing on other
// boards.
constexpr UINT8 kBoardType = 2;
// Controller 6, address 0x34; every helper below addresses only this device.
constexpr PmicDevice kMain = {6, 0x34};

constexpr UINT8 kStatusCRegister = 0x00;  // bit 5: TestStatusC, and DetectType's answer
constexpr UINT8 kStatusARegister = 0x01;
constexpr UINT8 kEventRegister = 0x02;
constexpr UINT8 kIdentificationRegister = 0x03;
constexpr UINT8 kVerifiedRegister = 0x24;
// ProgramAndVerify writes this value and compares it with the low seven bits read back, so bit 7
// of the register is ignored.
constexpr UINT8 kVerifiedValue = 0x2C;
constexpr UINT8 kDetectionControlRegister = 0x2C;  // bit 0 starts a detection and reads set while it runs
constexpr UINT8 kDetectionResultRegister = 0x2F;   // bits 6:4 the detected code
constexpr UINT8 kSettingsDRegisterA = 0x30;
constexpr UINT8 kTypeRegisterA = 0x33;
constexpr UINT8 kTypeRegisterB = 0x35;
constexpr UINT8 kEnableRegisterA = 0x36;  // bits 1:0 the setting, bit 3 enable
constexpr UINT8 kStatusFlagsRegisterA = 0x48;
constexpr UINT8 kStatusFlagsRegisterB = 0x49;
constexpr UINT8 kStatusDRegister = 0x4C;
constexpr UINT8 kMeasurementHighRegister = 0x58;
constexpr UINT8 kMeasurementLowRegister = 0x59;
constexpr UINT8 kReadingLowRegister = 0x79;
constexpr UINT8 kReadingHighRegister = 0x78;
constexpr UINT8 kSpareReadingLowRegister = 0xA1;
constexpr UINT8 kSpareReadingHighRegister = 0xA0;
constexpr UINT8 kEnableRegisterB = 0x8F;  // bit 3 enable
constexpr UINT8 kStatusFRegister = 0xB8;
constexpr UINT8 kValueRegister = 0xB9;  // bit 7 valid, bits 6:0 the value
constexpr UINT8 kCalibrationFirstRegister = 0xE0;
constexpr UINT8 kCalibrationSecondRegister = 0xE1;
constexpr UINT8 kEnableBit = 0x08;
// GetValueIfValid returns this when no valid value is present. A raw 0xFF also counts as invalid
// even though its bit 7 is set.
constexpr UINT8 kInvalidValue = 0xFF;

constexpr UINT32 kSidebandTemperatureRegister = 0x137;
// Initialize passes this to AndOrMmio32 with an AND mask of 0 and kPowerManagementSettings as the
// OR value.
constexpr UINTN kPowerManagementSettingsRegister = 0xFED030B0;
constexpr UINT32 kPowerManagementSettings = 0x00070221;

// ApplySettingsA and ApplySettingsB apply identical single-entry tables to register 0x8F, with
// 0x04 as both mask and value.
constexpr PackedInitEntry kSettingsATable[] = {{0x8F, RegInitMerge, 0x04, 0x04}};
// The final table of Initialize repeats this same entry for register 0x92.
constexpr PackedInitEntry kGpioTable[] = {{0x92, RegInitMerge, 0x07, 0x03}};
constexpr PackedInitEntry kSettingsBTable[] = {{0x8F, RegInitMerge, 0x04, 0x04}};

// The curve in registers 0xC0 to 0xDF.
constexpr UINT8 kCurveFirstRegister = 0xC0;
// The 32 values rise from 0x00 to 0x64 and never decrease from one register to the next.
constexpr UINTN kCurveLength = 32;
constexpr UINT8 kCurveValues[kCurveLength] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x0B, 0x11, 0x19, 0x25, 0x2A,
    0x2D, 0x31, 0x34, 0x39, 0x3D, 0x41, 0x44, 0x47, 0x4B, 0x4E, 0x50, 0x52, 0x56, 0x5B, 0x5F, 0x64,
};
struct CurveTable {
  PackedInitEntry Entries[kCurveLength];
};
// Entry n targets register 0xC0 + n with mask 0xFF and the nth value; for example, entry 15 writes
// 0x2A to register 0xCF.
constexpr CurveTable MakeCurveTable() {
  CurveTable table{};
  for (UINTN n = 0; n < kCurveLength; ++n) {
    table.Entries[n] = {static_cast<UINT8>(kCurveFirstRegister + n), RegInitMerge, 0xFF, kCurveValues[n]};
  }
  return table;
}
// Built at compile time, so Initialize can hand one contiguous array of kCurveLength entries to
// the packed-table helper.
constexpr CurveTable kCurveTable = MakeCurveTable();


// Written only when both calibration registers read 0.
constexpr RegisterValue kCalibrationDefaults[] = {{0xE0, 0x9B}, {0xE1, 0x44}, {0xBA, 0xC0}, {0xBB, 0x46}};
// Written after the value derived from the sideband register.
constexpr UINT8 kThermalControlRegister = 0x14;
// Receives ThermalValue of the sideband register's top byte, written after kThermalOpen and before
// kThermalClose.
constexpr UINT8 kThermalValueRegister = 0x26;
constexpr RegisterValue kThermalOpen = {kThermalControlRegister, 0x50};
// Written in this order. Register 0xFF is set to 0x01 before the write to 0x09 and back to 0x00
// after it.
constexpr RegisterValue kThermalClose[] = {{0x25, 0xAD}, {0x14, 0x40}, {0xF4, 0x06}, {0xF2, 0x84},
                                           {0xFF, 0x01}, {0x09, 0x2D}, {0xFF, 0x00}};

// Bit pairs passed to TranslateFlags. GetEventFlags uses this set, while GetAlertFlags and
// GetEventWord use the next one, all on the event register.
constexpr FlagBit kEventFlagBits[] = {{0x02, 0x04}, {0x04, 0x02}, {0x01, 0x01}};
constexpr FlagBit kAlertFlagBits[] = {{0x80, 0x04}, {0x40, 0x10}, {0x20, 0x08}};


// The mask handed to PmicPeekEvents covers bits 3:0 of the event register.
constexpr UINT8 kPeekEventBits = 0x0F;

// Detected code by bits 6:4 of the result register; values without a code give 0.
constexpr UINT8 kDetectedCodes[8] = {0, 1, 2, 3, 0, 0, 0, 0};

UINT8 Read(UINT8 Register) { return PmicReadGuarded(kMain, Register); }
VOID Write(UINT8 Register, UINT8 Value) { PmicWriteGuarded(kMain, Register, Value); }
// Read-modify-write: the bits of Clear are cleared, then those of Set set.
VOID Update(UINT8 Register, UINT8 Clear, UINT8 Set) {
  // Costs two bus accesses. For example, Update(0x36, 0x03, 0x02) on a register holding 0x0B
  // writes (0x0B & 0xFC) | 0x02 = 0x0A.
  Write(Register, static_cast<UINT8>((Read(Register) & ~Clear) | Set));
}

// From bits 31:24 of the sideband register, in signed arithmetic with
// quotients truncated toward zero; kept to 8 bits.
UINT8 ThermalValue(UINT8 Source) {
  const INT32 t = Source;
  // Above 171 the slope is 1/4 from a base of 50, otherwise 1/2 around 71. For example, 200 gives
  // 29/4 + 50 = 57, 100 gives 14, and 50 gives -21/2 = -10, stored as 0xF6.
  const INT32 f = t > 171 ? (t - 171) / 4 + 50 : (t - 71) / 2;
  return static_cast<UINT8>(f);
}

UINT16 Reading(UINT8 LowRegister, UINT8 HighRegister) {
  const UINT8 low = Read(LowRegister);
  const UINT8 high = Read(HighRegister);
  // Combines a 12-bit reading from the whole high byte and the top nibble of the low byte. For
  // example, high 0xAB and low 0xC7 give 0xABC.
  return static_cast<UINT16>((high << 4) | (low >> 4));
}

// --- handlers ---------------------------------------------------------------------

UINT8 ReadRegister(UINT8 Register) { return Read(Register); }
// Unlike Write, this returns the status of the guarded write.
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) { return PmicWriteGuarded(kMain, Register, Value); }

EFI_STATUS ApplyInitTable(const RegisterInitEntry* Table, UINT32 Count) {
  return PmicApplyInitTableGuarded(kMain, Table, Count);
}

EFI_STATUS ApplySettingsA() {
  // The status of the packed-table write is discarded, so this always reports success;
  // ConfigureGpio and ApplySettingsB do the same.
  PmicApplyPackedTableGuarded(kMain, kSettingsATable, CountOf(kSettingsATable));
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureGpio() {
  PmicApplyPackedTableGuarded(kMain, kGpioTable, CountOf(kGpioTable));
  return EFI_SUCCESS;
}

EFI_STATUS ApplySettingsB() {
  PmicApplyPackedTableGuarded(kMain, kSettingsBTable, CountOf(kSettingsBTable));
  return EFI_SUCCESS;
}

EFI_STATUS Initialize() {
  // Runs before any PMIC register is touched.
  SetPowerControlBitsStepped();
  // The second register is read only when the first reads 0, and the defaults are written only
  // when both read 0.
  if (Read(kCalibrationFirstRegister) == 0 && Read(kCalibrationSecondRegister) == 0) {
    for (const RegisterValue& setting : kCalibrationDefaults) Write(setting.Register, setting.Value);
  }
  // The curve goes in after the calibration step and before the thermal sequence.
  PmicApplyPackedTableGuarded(kMain, kCurveTable.Entries, kCurveLength);
  const UINT32 sideband = SidebandRead(kSidebandPort, kSidebandTemperatureRegister);
  Write(kThermalOpen.Register, kThermalOpen.Value);
  // Only bits 31:24 of the sideband value feed ThermalValue.
  Write(kThermalValueRegister, ThermalValue(static_cast<UINT8>(sideband >> 24)));
  for (const RegisterValue& setting : kThermalClose) Write(setting.Register, setting.Value);
  AndOrMmio32(kPowerManagementSettingsRegister, 0, kPowerManagementSettings);
  // The final table goes last. It rewrites register 0x14 (0x48 over the 0x40 from kThermalClose)
  // and register 0x25, so moving it earlier would change what those registers end up holding.
  PmicApplyPackedTableGuarded(kMain, kPmicSet2FinalTable.Entries, kPmicSet2FinalTableLength);
  return EFI_SUCCESS;
}

EFI_STATUS GetEventFlags(UINT8* Flags) {
  // On a null pointer nothing is read and nothing is written.
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 value = Read(kEventRegister);
  *Flags = 0;
  // The only handler that tells a failed read from a register of all ones.
  if (value == kPmicFailedReadValue) return EFI_DEVICE_ERROR;
  *Flags = TranslateFlags(value, kEventFlagBits);
  return EFI_SUCCESS;
}

EFI_STATUS GetAlertFlags(UINT32* Flags) {
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  *Flags = TranslateFlags(Read(kEventRegister), kAlertFlagBits);
  return EFI_SUCCESS;
}

EFI_STATUS GetStatusFlags(UINT32* Flags) {
  if (Flags == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 a = Read(kStatusFlagsRegisterA);
  const UINT8 b = Read(kStatusFlagsRegisterB);
  UINT32 flags = 0;
  // Any of bits 4:2 of register A gives flag 0x01, and bit 7 of register B gives flag 0x04; no
  // other flag is set.
  if ((a & 0x1C) != 0) flags |= 0x01;
  if ((b & 0x80) != 0) flags |= 0x04;
  *Flags = flags;
  return EFI_SUCCESS;
}

BOOLEAN TestStatusA() { return (Read(kStatusARegister) & 0x20) != 0; }
BOOLEAN TestStatusC() { return (Read(kStatusCRegister) & 0x20) != 0; }

// Keeps bits 4:0 and clears bits 7:5; for example, 0xE3 is written back as 0x03.
VOID ClearEventFlags() { Write(kEventRegister, static_cast<UINT8>(Read(kEventRegister) & 0x1F)); }

// Uses the same translation as GetAlertFlags, returned as a 16-bit word.
UINT16 GetEventWord() { return TranslateFlags(Read(kEventRegister), kAlertFlagBits); }

BOOLEAN TestStatusD() {
  const UINT8 a = Read(kStatusDRegister) & 0x60;
  const UINT8 b = Read(kEventRegister);
  // TRUE when bits 6:5 of register 0x4C are 01, or when both are 0 and bit 0 of the event register
  // is set. A value of 0x60 or 0x40 always gives FALSE.
  return a == 0x20 || (a == 0 && (b & 0x01) != 0);
}

EFI_STATUS SaveAndDisable(UINT8* Saved) {
  // Only bits 1:0 are saved. The enable bit of register A is cleared in a write built from this
  // same read, and then register B's enable bit is cleared.
  const UINT8 value = Read(kEnableRegisterA);
  *Saved = static_cast<UINT8>(value & 0x03);
  Write(kEnableRegisterA, static_cast<UINT8>(value & ~kEnableBit));
  Update(kEnableRegisterB, kEnableBit, 0);
  return EFI_SUCCESS;
}

EFI_STATUS RestoreAndEnable(UINT8 Value) {
  // Restores the setting before re-enabling, and enables register A before register B, which is
  // the reverse of the order SaveAndDisable uses. Each step is its own read-modify-write.
  Update(kEnableRegisterA, 0x03, static_cast<UINT8>(Value & 0x03));
  Update(kEnableRegisterA, 0, kEnableBit);
  Update(kEnableRegisterB, 0, kEnableBit);
  return EFI_SUCCESS;
}

UINT16 ReadConversionB() {
  UINT16 value = Reading(kReadingLowRegister, kReadingHighRegister);
  // The spare pair is read only when the primary reading is 0. The result is then scaled by 11/10
  // with truncation; for example, 1000 becomes 1100 and 2748 becomes 3022.
  if (value == 0) value = Reading(kSpareReadingLowRegister, kSpareReadingHighRegister);
  return static_cast<UINT16>((value * 11u) / 10u);
}

EFI_STATUS GetDeviceId(UINT8* First, UINT8* Second) {
  *First = static_cast<UINT8>(Read(kIdentificationRegister) & 0xCF);
  *Second = static_cast<UINT8>((Read(kIdentificationRegister) >> 4) & 0x03);
  return EFI_SUCCESS;
}

UINT16 GetValueIfValid() {
  const UINT8 value = Read(kValueRegister);
  // For example, 0x85 gives 5, while 0x05 (bit 7 clear) and 0xFF both give 0xFF.
  if ((value & 0x80) != 0 && value != kInvalidValue) return value & 0x7F;
  return kInvalidValue;
}

BOOLEAN CheckMeasurement() {
  // On other boards no register is read.
  if (PmicBoardType != kBoardType) return kPmicSet2NoMeasurementResult;
  const UINT32 high = Read(kMeasurementHighRegister);
  const UINT32 low = Read(kMeasurementLowRegister) & 0x0Fu;
  // Forms a 12-bit count from the high byte and the low nibble. For example, high 0xF0 and low
  // 0x05 give 3845, which is not below 3840, so the result is FALSE.
  return ((high << 4) | low) < kPmicSet2MeasurementLimit;
}

EFI_STATUS ProgramAndVerify() {
  // Makes up to kPmicSet2ProgramAttempts write-then-read rounds with no delay between them,
  // returning on the first match.
  for (UINT32 attempt = 0; attempt < kPmicSet2ProgramAttempts; ++attempt) {
    Write(kVerifiedRegister, kVerifiedValue);
    if ((Read(kVerifiedRegister) & 0x7F) == kVerifiedValue) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

// Does no validity check, so a raw 0xFF gives 0x7F.
UINT16 GetValueRaw() { return Read(kValueRegister) & 0x7F; }

EFI_STATUS ApplySettingsD() {
  // Clears bit 1 and sets bit 0 of register 0x30, then sets the detection start bit in register
  // 0x2C.
  Update(kSettingsDRegisterA, 0x02, 0x01);
  Update(kDetectionControlRegister, 0, 0x01);
  // Bit 0 of the result register, as the other steps each change one
  // register; copying it over the control register would undo the step above.
  Update(kDetectionResultRegister, 0, 0x01);
  // Clears bits 7:3 of register 0x35 and sets bit 6, then writes register 0x33 whole.
  Update(kTypeRegisterB, 0xF8, 0x40);
  Write(kTypeRegisterA, 0xE7);
  return EFI_SUCCESS;
}

BOOLEAN DetectType(UINT8* Code) {
  // Sampled before the detection starts, and returned whatever the detection yields.
  const BOOLEAN present = (Read(kStatusCRegister) & 0x20) != 0;
  Update(kDetectionControlRegister, 0, 0x01);
  BOOLEAN finished = FALSE;
  // Waits 1 to 9 each delay and then read the start bit. Wait 10 only delays, so a detection must
  // finish within nine reads, after at most 90 us, or the time-out code results.
  for (UINT32 wait = 1; wait <= kPmicSet2DetectionWaits && !finished; ++wait) {
    DelayMicroseconds(kPmicSet2DetectionWaitUs);
    if (wait < kPmicSet2DetectionWaits) finished = (Read(kDetectionControlRegister) & 0x01) == 0;
  }
  *Code = finished ? kDetectedCodes[(Read(kDetectionResultRegister) >> 4) & 0x07] : kPmicSet2DetectionTimeoutCode;
  return present;
}

EFI_STATUS PeekEvents(UINT64* Events) { return PmicPeekEvents(kMain, kEventRegister, kPeekEventBits, Events); }

EFI_STATUS ApplyTypeSettings(UINT32 Value) {
  if (PmicBoardType != kBoardType) return EFI_UNSUPPORTED;
  // Only 0x20 and 0x40 change the two type registers; any other value just reads register 0x33 and
  // succeeds.
  if (Value == 0x20 || Value == 0x40) {
    Update(kTypeRegisterA, 0x08, 0x07);
    Update(kTypeRegisterB, 0xF0, 0x40);
  }
  Read(kTypeRegisterA);
  return EFI_SUCCESS;
}

UINT8 AcknowledgeEvents() { return PmicAcknowledgeEvents(kMain, kEventRegister); }

// TRUE only when bits 5 and 3 of register 0xB8 are both clear.
BOOLEAN TestStatusF() { return (Read(kStatusFRegister) & 0x28) == 0; }

}  // namespace

// The values 6 and 0x34 match kMain, and 2 matches kBoardType. Several slots, including
// ProgramAuxSequence and the last three read slots, hold nullptr, so a caller has to check a slot
// before calling through it.
constexpr PmicOperations kPmicSet2 = {
    .Descriptor = {6, 0x34, 0x34, 2},
    .ReadRegister = ReadRegister,
    .WriteRegister = WriteRegister,
    .ReadAuxRegister = ReturnFalse,
    .WriteAuxRegister = ReturnSuccess,
    .ApplySettingsA = ApplySettingsA,
    .ConfigureGpio = ConfigureGpio,
    .ApplySettingsB = ApplySettingsB,
    .ApplySettingsC = ReturnSuccess,
    .Initialize = Initialize,
    .ApplyInitTable = ApplyInitTable,
    .GetEventFlags = GetEventFlags,
    .GetAlertFlags = GetAlertFlags,
    .GetStatusFlags = GetStatusFlags,
    .TestStatusA = TestStatusA,
    .TestStatusB = ReturnTrue,
    .TestStatusC = TestStatusC,
    .ClearAlertFlags = ReturnSuccess,
    .ClearEventFlags = ClearEventFlags,
    .ClearEventWord = DoNothing,
    .GetEventWord = GetEventWord,
    .TestStatusD = TestStatusD,
    .SaveAndDisable = SaveAndDisable,
    .RestoreAndEnable = RestoreAndEnable,
    .TestStatusE = ReturnTrue,
    .ApplyIdFixup = ReturnSuccess,
    .ProgramAuxSequence = nullptr,
    .ReservedA = ReturnSuccess,
    .SelectMode = ReturnSuccess,
    .ReadConversionA = ReturnSuccess,
    .ReadConversionB = ReadConversionB,
    .GetStatusBitsA = ReturnFalse,
    .GetStatusBitsB = ReturnFalse,
    .GetDeviceId = GetDeviceId,
    .ReservedB = ReturnSuccess,
    .GetValueIfValid = GetValueIfValid,
    .CheckMeasurement = CheckMeasurement,
    .ProgramAndVerify = ProgramAndVerify,
    .GetValueRaw = GetValueRaw,
    .ApplySettingsD = ApplySettingsD,
    .DetectType = DetectType,
    .PeekEvents = PeekEvents,
    .ReadConversionC = nullptr,
    .Read32BitValue = nullptr,
    .Read24BitValue = nullptr,
    .ApplyTypeSettings = ApplyTypeSettings,
    .AcknowledgeEvents = AcknowledgeEvents,
    .TestStatusF = TestStatusF,
};
