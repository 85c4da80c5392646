// PMIC set of board type 1: the main device at 0x5E on I2C controller 6 and a
// second device at 0x6B on controller 2, every access guarded.
#pragma once

#include "pmic/pmic_operations.h"

extern const PmicOperations kPmicSet1;

// A channel conversion is polled at most this many times, back to back; one
// that does not finish gives the time-out result.
constexpr UINT32 kPmicSet1ConversionPollLimit = 1000;
constexpr UINT16 kPmicSet1ConversionTimeoutResult = 0;
// CheckMeasurement polls its start bit at most this many times; a
// measurement that never ends reports no low reading.
constexpr UINT32 kPmicSet1MeasurementPollLimit = 1000;
constexpr BOOLEAN kPmicSet1MeasurementTimeoutResult = FALSE;
// CheckMeasurement on another board makes no measurement and answers this.
constexpr BOOLEAN kPmicSet1NoMeasurementResult = FALSE;
// Measurements below this count are low.
constexpr UINT32 kPmicSet1MeasurementLimit = 896;
// ProgramAndVerify writes and reads back at most this many times.
constexpr UINT32 kPmicSet1ProgramAttempts = 20;
