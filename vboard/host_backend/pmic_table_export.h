// Host builds of the images export the PMIC table they selected at start-up,
// so the virtual board can call its operations after the images returned
// (scenario key pmic_calls). The firmware images publish it nowhere.
#pragma once

#include "pmic/pmic_operations.h"

extern "C" {
// The image's selected table, or null when its board type selected none.
typedef const PmicOperations* (*VboardSelectedPmicOperationsFn)();
}

constexpr const char kVboardSelectedPmicOperationsSymbol[] = "VboardSelectedPmicOperations";
