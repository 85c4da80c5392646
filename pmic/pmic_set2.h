// PMIC set of board type 2: one device at 0x34 on I2C controller 6, every
// access guarded.
#pragma once

#include "pmic/pmic_operations.h"
#include "pmic/pmic_register_access.h"

extern const PmicOperations kPmicSet2;

// The last table of Initialize. Entry 5 (register 0x24) is the one setting
// in which the two images differ; each image defines kPmicSet2FinalTable
// with its own value in images/<image>/.
constexpr UINTN kPmicSet2FinalTableLength = 38;
struct PmicSet2FinalTable {
  PackedInitEntry Entries[kPmicSet2FinalTableLength];
};

constexpr PmicSet2FinalTable MakePmicSet2FinalTable(UINT8 Register24Value) {
  return PmicSet2FinalTable{{
      {0x37, RegInitMerge, 0x07, 0x01}, {0x92, RegInitMerge, 0x07, 0x03}, {0x8F, RegInitMerge, 0x0F, 0x0C},
      {0x37, RegInitMerge, 0x07, 0x00}, {0x14, RegInitMerge, 0xFF, 0x48}, {0x24, RegInitMerge, 0xFF, Register24Value},
      {0x27, RegInitMerge, 0xFF, 0xF4}, {0x32, RegInitMerge, 0xFF, 0x4B}, {0x34, RegInitMerge, 0xFF, 0x81},
      {0x36, RegInitMerge, 0xFF, 0x0B}, {0x40, RegInitMerge, 0xFF, 0xFC}, {0x43, RegInitMerge, 0xFF, 0x87},
      {0x9A, RegInitMerge, 0xFF, 0x05}, {0x9B, RegInitMerge, 0xFF, 0xA0}, {0x9C, RegInitMerge, 0xFF, 0xD0},
      {0x9D, RegInitMerge, 0xFF, 0x20}, {0x9E, RegInitMerge, 0xFF, 0x18}, {0x80, RegInitMerge, 0xFF, 0x00},
      {0x17, RegInitMerge, 0xFF, 0x1A}, {0x12, RegInitMerge, 0xFF, 0x6A}, {0x13, RegInitMerge, 0xFF, 0xFC},
      {0x1A, RegInitMerge, 0xFF, 0x16}, {0x1B, RegInitMerge, 0xFF, 0x16}, {0x1C, RegInitMerge, 0xFF, 0x0A},
      {0x2A, RegInitMerge, 0xFF, 0x1A}, {0x29, RegInitMerge, 0xFF, 0x1A}, {0x28, RegInitMerge, 0xFF, 0x15},
      {0x17, RegInitMerge, 0xFF, 0x1A}, {0x16, RegInitMerge, 0xFF, 0x1A}, {0x15, RegInitMerge, 0xFF, 0x15},
      {0x25, RegInitMerge, 0xFF, 0xAD}, {0x33, RegInitMerge, 0xFF, 0xED}, {0x35, RegInitMerge, 0xFF, 0x68},
      {0x2C, RegInitMerge, 0xFF, 0x00}, {0x84, RegInitMerge, 0xFF, 0xB2}, {0x90, RegInitMerge, 0x07, 0x07},
      {0x82, RegInitMerge, 0x10, 0x10}, {0x85, RegInitMerge, 0x04, 0x04},
  }};
}

extern const PmicSet2FinalTable kPmicSet2FinalTable;

// CheckMeasurement on another board makes no measurement and answers this.
constexpr BOOLEAN kPmicSet2NoMeasurementResult = FALSE;
// Measurements below this count are low.
constexpr UINT32 kPmicSet2MeasurementLimit = 3840;
// ProgramAndVerify writes and reads back at most this many times.
constexpr UINT32 kPmicSet2ProgramAttempts = 20;
// DetectType waits this many steps for the detection to finish, reading
// its start bit after every step but the last; one that has not finished
// gives code 0.
constexpr UINT32 kPmicSet2DetectionWaits = 10;
constexpr UINTN kPmicSet2DetectionWaitUs = 10;
constexpr UINT8 kPmicSet2DetectionTimeoutCode = 0;
