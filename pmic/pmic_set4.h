// PMIC set of board type 4: no I2C device of its own. Initialize programs a
// block of sideband registers; every other slot gives a fixed answer.
#pragma once

#include "pmic/pmic_operations.h"

extern const PmicOperations kPmicSet4;

// First value of the sideband register block written by Initialize.
constexpr UINT32 kPmicSet4SidebandBlockStart = 0xF0000;
