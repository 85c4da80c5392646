/*
 * Board-type-0 PMIC operations for a main and an auxiliary device on I2C controller 6, with every
 * access made through the unguarded PmicRead and PmicWrite. The handlers share a few helpers:
 * packed init tables applied by PmicApplyPackedTable, write sequences with a settling delay after
 * each write, polled conversions and bit gathering. The main device's first identification byte
 * decides which settings table ApplySettingsA applies and whether ApplyIdFixup runs its sequence.
 * kPmicSet0 gathers all the handlers.
 */
#include "hw/message_bus/bus_semaphore.h"
#include "pmic/pmic_set0.h"

#include "hw/time/time_base.h"
#include "pmic/pmic_register_access.h"
#include "pmic/pmic_table_helpers.h"

namespace {

// The register handlers, the init tables and the conversions address this device; kAux serves only
// the auxiliary register pair and the write sequences.
constexpr PmicDevice kMain = {6, 0x6E};
constexpr PmicDevice kAux = {6, 0x5E};

// Main-device registers.
constexpr UINT8 kIdentificationRegister = 0x00;
constexpr UINT8 kIdentificationSecondRegister = 0x01;
constexpr UINT8 kStatusRegister = 0x1E;  // bits 2, 1, 0: TestStatusA, B, C
constexpr UINT8 kEventWordHighRegister = 0x20;
constexpr UINT8 kEventWordLowRegister = 0x21;
constexpr UINT8 kEventFlagsRegister = 0x22;
constexpr UINT8 kControlRegister = 0x26;  // SaveAndDisable clears its low nibble
constexpr UINT8 kStatusDRegister = 0x27;
constexpr UINT8 kStatusERegister = 0x28;
constexpr UINT8 kModeRegister = 0x61;
constexpr UINT8 kConversionControlRegister = 0x72;
constexpr UINT8 kClearAll = 0xFF;

// Register-initialisation tables of the main device: register, mode, mask, value.

// Identification 0x00 or 0x2B.
constexpr PackedInitEntry kSettingsAFirstTable[] = {
    {0x94, RegInitMerge, 0xFF, 0x4C}, {0x95, RegInitMerge, 0xFF, 0x00}, {0x96, RegInitMerge, 0xFF, 0x4C},
    {0x97, RegInitMerge, 0xFF, 0x00}, {0x99, RegInitMerge, 0xFF, 0x4C}, {0x9A, RegInitMerge, 0xFF, 0x00},
    {0x9B, RegInitMerge, 0xFF, 0x4C}, {0x9C, RegInitMerge, 0xFF, 0x00}, {0x9E, RegInitMerge, 0xFF, 0xCD},
    {0x9F, RegInitMerge, 0xFF, 0x08}, {0xA0, RegInitMerge, 0xFF, 0x4C}, {0xA1, RegInitMerge, 0xFF, 0x00},
    {0x90, RegInitMerge, 0xFF, 0x3F},
};

// Identification 0x1F.
constexpr PackedInitEntry kSettingsASecondTable[] = {
    {0xC3, RegInitMerge, 0xFF, 0xCD}, {0xC4, RegInitMerge, 0xFF, 0x08}, {0x96, RegInitMerge, 0xFF, 0x4C},
    {0x97, RegInitMerge, 0xFF, 0x00}, {0xC7, RegInitMerge, 0xFF, 0x4C}, {0xC8, RegInitMerge, 0xFF, 0x00},
    {0x9B, RegInitMerge, 0xFF, 0x4C}, {0x9C, RegInitMerge, 0xFF, 0x00}, {0xCB, RegInitMerge, 0xFF, 0x4C},
    {0xCC, RegInitMerge, 0xFF, 0x00}, {0xA0, RegInitMerge, 0xFF, 0x4C}, {0xA1, RegInitMerge, 0xFF, 0x00},
    {0xCF, RegInitMerge, 0xFF, 0x3D}, {0xD0, RegInitMerge, 0xFF, 0x97}, {0xA5, RegInitMerge, 0xFF, 0x3D},
    {0xA6, RegInitMerge, 0xFF, 0xCA}, {0xA7, RegInitMerge, 0xFF, 0x6A}, {0xA8, RegInitMerge, 0xFF, 0xF0},
    {0xD3, RegInitMerge, 0xFF, 0x3D}, {0xD4, RegInitMerge, 0xFF, 0x97}, {0xAB, RegInitMerge, 0xFF, 0x3D},
    {0xAC, RegInitMerge, 0xFF, 0xCA}, {0xAD, RegInitMerge, 0xFF, 0x6A}, {0xAE, RegInitMerge, 0xFF, 0xF0},
    {0xD7, RegInitMerge, 0xFF, 0xFE}, {0xD8, RegInitMerge, 0xFF, 0x17}, {0xB1, RegInitMerge, 0xFF, 0x7E},
    {0xB2, RegInitMerge, 0xFF, 0x2A}, {0xB3, RegInitMerge, 0xFF, 0xFF}, {0x90, RegInitMerge, 0xFF, 0x3F},
    {0x8E, RegInitMerge, 0xFF, 0x0B},
};

// ApplySettingsB applies this table whatever the identification is, entry by entry in this order.
constexpr PackedInitEntry kSettingsBTable[] = {
    {0x19, RegInitMerge, 0xFF, 0xFF}, {0x1A, RegInitMerge, 0xFF, 0xFF}, {0x1B, RegInitMerge, 0xFF, 0xFF},
    {0x1C, RegInitMerge, 0xFF, 0xFF}, {0x15, RegInitMerge, 0xFF, 0xFF}, {0x16, RegInitMerge, 0x1F, 0x1F},
    {0x17, RegInitClear, 0x01, 0x01}, {0x18, RegInitClear, 0x01, 0x01}, {0x0F, RegInitClear, 0x07, 0x07},
    {0x10, RegInitClear, 0x07, 0x07}, {0x0E, RegInitMerge, 0x7F, 0x39}, {0x11, RegInitMerge, 0xFF, 0xFF},
    {0x12, RegInitMerge, 0x0F, 0x0F}, {0x13, RegInitMerge, 0x3F, 0x3F}, {0x0B, RegInitMerge, 0xFF, 0xFF},
    {0x0C, RegInitMerge, 0xFF, 0xFF},
};

// Entries 3 to 6 have mask 0: their registers are read and not written.
constexpr PackedInitEntry kSettingsCTable[] = {
    {0xB4, RegInitClear, 0x08, 0x08}, {0xB5, RegInitClear, 0x08, 0x08}, {0xB6, RegInitClear, 0x08, 0x08},
    {0xB7, RegInitMerge, 0x00, 0x00}, {0xB8, RegInitMerge, 0x00, 0x00}, {0xB9, RegInitMerge, 0x00, 0x00},
    {0xBA, RegInitMerge, 0x00, 0x00}, {0x14, RegInitMerge, 0x07, 0x07},
};

// Initialize applies this table after the sideband block is set up; its first entry touches 0x61,
// the mode register that SelectMode also rewrites.
constexpr PackedInitEntry kInitializeTable[] = {
    {0x61, RegInitMerge, 0x03, 0x03},
    {0x62, RegInitMerge, 0x03, 0x03},
    {0x2E, RegInitMerge, 0xFF, 0x21},
    {0x5F, RegInitMerge, 0xE5, 0x65},
};


// The settings table by device identification; any other identification gets none.
struct SettingsByIdentification {
  UINT8 Identification;
  const PackedInitEntry* Table;
  UINT32 Count;
};
// The entries are searched in order and only the first match is applied. Identifications 0x00 and
// 0x2B share one table, and a failed read (0xFF) matches no entry, so nothing is applied for it.
constexpr SettingsByIdentification kSettingsA[] = {
    {0x00, kSettingsAFirstTable, CountOf(kSettingsAFirstTable)},
    {0x2B, kSettingsAFirstTable, CountOf(kSettingsAFirstTable)},
    {0x1F, kSettingsASecondTable, CountOf(kSettingsASecondTable)},
};

// Writes that need a settling time after each of them.
struct SequenceWrite {
  PmicDevice Device;
  UINT8 Register;
  UINT8 Value;
};

// Identification 0x1F needs this sequence.
constexpr UINT8 kFixupIdentification = 0x1F;
// The writes go out in this order, each followed by the settling delay; the one main-device write
// sits between two runs of writes to aux register 0xFC.
constexpr SequenceWrite kIdFixupSequence[] = {
    {kAux, 0xFC, 0x59}, {kAux, 0xFC, 0x63}, {kAux, 0xFC, 0xFF}, {kMain, 0xF5, 0x50},
    {kAux, 0xFC, 0x59}, {kAux, 0xFC, 0x63}, {kAux, 0xFC, 0x00},
};

// Register 0x09 is written four times before 0x20 to 0x22 and once more, with 0x00, at the end;
// the eight writes take at least 400 µs of delay.
constexpr SequenceWrite kAuxSequence[] = {
    {kAux, 0x09, 0x20}, {kAux, 0x09, 0xA8}, {kAux, 0x09, 0xFE}, {kAux, 0x09, 0xC2},
    {kAux, 0x20, 0x36}, {kAux, 0x21, 0x49}, {kAux, 0x22, 0xE3}, {kAux, 0x09, 0x00},
};

// Write statuses are dropped, so a failed write does not stop the sequence. The delay follows
// every write, including the last one.
template <UINTN N>
VOID WriteSequence(const SequenceWrite (&Sequence)[N]) {
  for (const SequenceWrite& write : Sequence) {
    PmicWrite(write.Device, write.Register, write.Value);
    DelayMicroseconds(kPmicSet0SequenceDelayUs);
  }
}

// Bit 0 of each register, gathered into bits 0, 1, ... in this order.
constexpr UINT8 kStatusBitsARegisters[] = {0x49, 0x4A};
// These bits land in bits 3:0 of GetStatusBitsB. For example, bit 0 set in 0x35 and 0x39 only
// gives 0x05.
constexpr UINT8 kStatusBitsBRegisters[] = {0x35, 0x38, 0x39, 0x45};

// A failed read returns 0xFF, so that register's bit reads as set.
template <UINTN N>
UINT8 GatherBit0(const UINT8 (&Registers)[N]) {
  UINT8 bits = 0;
  for (UINTN i = 0; i < N; ++i) bits |= static_cast<UINT8>((PmicRead(kMain, Registers[i]) & 0x01) << i);
  return bits;
}

// A conversion: its start bit in the control register and its result registers.
struct Conversion {
  // The start bit is set in the control register to start a conversion, then read back until the
  // device clears it.
  UINT8 StartBit;
  UINT8 HighRegister;  // bits 1:0 are result bits 9:8
  UINT8 LowRegister;
};
constexpr Conversion kConversionA = {0x02, 0x82, 0x83};
constexpr Conversion kConversionB = {0x01, 0x80, 0x81};

// Keeps the other control bits and sets the start bit, then polls that bit up to
// kPmicSet0ConversionPollLimit times with no delay. A failed poll read returns 0xFF, which keeps
// the bit set, so it counts as unfinished. The result puts bits 1:0 of the high register above the
// low byte: high 0x02 and low 0x10 give 0x210 (528).
UINT16 RunConversion(const Conversion& Channel) {
  const UINT8 old = PmicRead(kMain, kConversionControlRegister);
  PmicWrite(kMain, kConversionControlRegister, static_cast<UINT8>(old | Channel.StartBit));
  BOOLEAN finished = FALSE;
  for (UINT32 poll = 0; poll < kPmicSet0ConversionPollLimit && !finished; ++poll) {
    finished = (PmicRead(kMain, kConversionControlRegister) & Channel.StartBit) == 0;
  }
  // The result registers are not read after a time-out.
  if (!finished) return kPmicSet0ConversionTimeoutResult;
  const UINT8 high = PmicRead(kMain, Channel.HighRegister);
  const UINT8 low = PmicRead(kMain, Channel.LowRegister);
  return static_cast<UINT16>(((high & 0x03) << 8) | low);
}

// A failed read returns 0xFF, so any tested bit reads as set.
BOOLEAN BitSet(UINT8 Register, UINT8 Bit) { return (PmicRead(kMain, Register) & Bit) != 0; }

// --- handlers ---------------------------------------------------------------------

UINT8 ReadRegister(UINT8 Register) { return PmicRead(kMain, Register); }
EFI_STATUS WriteRegister(UINT8 Register, UINT8 Value) { return PmicWrite(kMain, Register, Value); }
UINT8 ReadAuxRegister(UINT8 Register) { return PmicRead(kAux, Register); }
EFI_STATUS WriteAuxRegister(UINT8 Register, UINT8 Value) { return PmicWrite(kAux, Register, Value); }

EFI_STATUS ApplyInitTable(const RegisterInitEntry* Table, UINT32 Count) {
  return PmicApplyInitTable(kMain, Table, Count);
}

// The two reads are independent: a failed one leaves 0xFF in its output, and EFI_SUCCESS is
// returned either way.
EFI_STATUS GetDeviceId(UINT8* First, UINT8* Second) {
  *First = PmicRead(kMain, kIdentificationRegister);
  *Second = PmicRead(kMain, kIdentificationSecondRegister);
  return EFI_SUCCESS;
}

// Only the first identification byte chooses the table; the second is read and dropped.
EFI_STATUS ApplySettingsA() {
  UINT8 first = 0;
  UINT8 second = 0;
  GetDeviceId(&first, &second);
  for (const SettingsByIdentification& settings : kSettingsA) {
    if (settings.Identification == first) {
      PmicApplyPackedTable(kMain, settings.Table, settings.Count);
      break;
    }
  }
  return EFI_SUCCESS;
}

// Only the first kPmicSet0ProgrammedGpioPads entries are written. RegisterA takes the low 7 bits
// of ValueA and keeps its own bit 7; RegisterB takes the low 5 bits of ValueB and keeps its own
// bits 7:5. For GPIO1P0 with old values 0x80 and 0xE1, this writes 0xDE to 0x3B and 0xEE to 0x43.
EFI_STATUS ConfigureGpio() {
  for (UINTN i = 0; i < kPmicSet0ProgrammedGpioPads; ++i) {
    const GpioPadEntry& pad = kPmicSet0GpioPads[i];
    const UINT8 oldA = PmicRead(kMain, pad.RegisterA);
    PmicWrite(kMain, pad.RegisterA, static_cast<UINT8>((pad.ValueA & 0x7F) | (oldA & 0x80)));
    const UINT8 oldB = PmicRead(kMain, pad.RegisterB);
    PmicWrite(kMain, pad.RegisterB, static_cast<UINT8>((pad.ValueB & 0x1F) | (oldB & 0xE0)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplySettingsB() {
  PmicApplyPackedTable(kMain, kSettingsBTable, CountOf(kSettingsBTable));
  return EFI_SUCCESS;
}

EFI_STATUS ApplySettingsC() {
  PmicApplyPackedTable(kMain, kSettingsCTable, CountOf(kSettingsCTable));
  return EFI_SUCCESS;
}

// The sideband register block is set up before the main-device table is applied.
EFI_STATUS Initialize() {
  InitSidebandRegisterBlock(kPmicSet0SidebandBlockStart);
  PmicApplyPackedTable(kMain, kInitializeTable, CountOf(kInitializeTable));
  return EFI_SUCCESS;
}

// Returns the raw register; a failed read cannot be told apart from all flags being set.
EFI_STATUS GetEventFlags(UINT8* Flags) {
  *Flags = PmicRead(kMain, kEventFlagsRegister);
  return EFI_SUCCESS;
}

BOOLEAN TestStatusA() { return BitSet(kStatusRegister, 0x04); }
BOOLEAN TestStatusB() { return BitSet(kStatusRegister, 0x02); }
BOOLEAN TestStatusC() { return BitSet(kStatusRegister, 0x01); }
// TRUE while bit 4 is clear; a failed read makes it FALSE.
BOOLEAN TestStatusD() { return !BitSet(kStatusDRegister, 0x10); }
BOOLEAN TestStatusE() { return !BitSet(kStatusERegister, 0x10); }

VOID ClearEventFlags() { PmicWrite(kMain, kEventFlagsRegister, kClearAll); }

VOID ClearEventWord() {
  PmicWrite(kMain, kEventWordHighRegister, kClearAll);
  PmicWrite(kMain, kEventWordLowRegister, kClearAll);
}

// Two separate reads, high first: high 0x12 and low 0x34 give 0x1234.
UINT16 GetEventWord() {
  const UINT8 high = PmicRead(kMain, kEventWordHighRegister);
  const UINT8 low = PmicRead(kMain, kEventWordLowRegister);
  return static_cast<UINT16>((high << 8) | low);
}

// The whole byte is saved before the low nibble is cleared, so RestoreAndEnable can write it back
// unchanged. For example, 0x3B is saved and 0x30 is written. The write's status is returned.
EFI_STATUS SaveAndDisable(UINT8* Saved) {
  const UINT8 value = PmicRead(kMain, kControlRegister);
  *Saved = value;
  return PmicWrite(kMain, kControlRegister, static_cast<UINT8>(value & 0xF0));
}

EFI_STATUS RestoreAndEnable(UINT8 Value) { return PmicWrite(kMain, kControlRegister, Value); }

// Reads the identification register again rather than reusing ApplySettingsA's reading; 0x1F is
// also the identification that selects kSettingsASecondTable.
EFI_STATUS ApplyIdFixup() {
  if (PmicRead(kMain, kIdentificationRegister) == kFixupIdentification) WriteSequence(kIdFixupSequence);
  return EFI_SUCCESS;
}

VOID ProgramAuxSequence() { WriteSequence(kAuxSequence); }

// Flag 1 sets bits 1:0; any other value clears bit 0 and sets bit 1. With an old value of 0x41,
// Flag 1 writes 0x43 and Flag 0 writes 0x42. The write status is dropped.
EFI_STATUS SelectMode(UINT8 Flag) {
  UINT8 value = PmicRead(kMain, kModeRegister);
  value = Flag == 1 ? static_cast<UINT8>(value | 0x03) : static_cast<UINT8>((value & 0xFE) | 0x02);
  PmicWrite(kMain, kModeRegister, value);
  return EFI_SUCCESS;
}

UINT16 ReadConversionA() { return RunConversion(kConversionA); }
UINT16 ReadConversionB() { return RunConversion(kConversionB); }

UINT8 GetStatusBitsA() { return GatherBit0(kStatusBitsARegisters); }
UINT8 GetStatusBitsB() { return GatherBit0(kStatusBitsBRegisters); }

}  // namespace

// ConfigureGpio never writes the fourth entry, GPIO1P1.
constexpr GpioPadEntry kPmicSet0GpioPads[kPmicSet0GpioPadCount] = {
    {"GPIO0P0", 0x2B, 0x33, 0, 1, 0x1E, 0x0E},
    {"GPIO0P1", 0x2C, 0x34, 0, 1, 0x1E, 0x0E},
    {"GPIO1P0", 0x3B, 0x43, 0, 1, 0x5E, 0x0E},
    {"GPIO1P1", 0x3C, 0x44, 1, 0, 0x34, 0x0E},
};

// Slots this set does not implement are null. A few take shared helpers instead, such as
// ReturnTrue for CheckMeasurement.
constexpr PmicOperations kPmicSet0 = {
    .Descriptor = {6, 0x5E, 0x6E, 0},
    .ReadRegister = ReadRegister,
    .WriteRegister = WriteRegister,
    .ReadAuxRegister = ReadAuxRegister,
    .WriteAuxRegister = WriteAuxRegister,
    .ApplySettingsA = ApplySettingsA,
    .ConfigureGpio = ConfigureGpio,
    .ApplySettingsB = ApplySettingsB,
    .ApplySettingsC = ApplySettingsC,
    .Initialize = Initialize,
    .ApplyInitTable = ApplyInitTable,
    .GetEventFlags = GetEventFlags,
    .GetAlertFlags = nullptr,
    .GetStatusFlags = nullptr,
    .TestStatusA = TestStatusA,
    .TestStatusB = TestStatusB,
    .TestStatusC = TestStatusC,
    .ClearAlertFlags = nullptr,
    .ClearEventFlags = ClearEventFlags,
    .ClearEventWord = ClearEventWord,
    .GetEventWord = GetEventWord,
    .TestStatusD = TestStatusD,
    .SaveAndDisable = SaveAndDisable,
    .RestoreAndEnable = RestoreAndEnable,
    .TestStatusE = TestStatusE,
    .ApplyIdFixup = ApplyIdFixup,
    .ProgramAuxSequence = ProgramAuxSequence,
    .ReservedA = ReturnSuccess,
    .SelectMode = SelectMode,
    .ReadConversionA = ReadConversionA,
    .ReadConversionB = ReadConversionB,
    .GetStatusBitsA = GetStatusBitsA,
    .GetStatusBitsB = GetStatusBitsB,
    .GetDeviceId = GetDeviceId,
    .ReservedB = ReturnSuccess,
    .GetValueIfValid = ReturnSuccess,
    .CheckMeasurement = ReturnTrue,
    .ProgramAndVerify = nullptr,
    .GetValueRaw = nullptr,
    .ApplySettingsD = nullptr,
    .DetectType = nullptr,
    .PeekEvents = nullptr,
    .ReadConversionC = nullptr,
    .Read32BitValue = nullptr,
    .Read24BitValue = nullptr,
    .ApplyTypeSettings = nullptr,
    .AcknowledgeEvents = nullptr,
    .TestStatusF = nullptr,
};
