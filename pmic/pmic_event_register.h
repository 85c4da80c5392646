// The event register of the sets whose timer notifications may also read
// it: the access runs at TPL_HIGH_LEVEL, so no notification comes between
// the read and the acknowledge.
#pragma once

#include "pmic/pmic_register_access.h"

// *Events gets the register's value when any of EventBits is set, else 0.
// Always EFI_SUCCESS.
EFI_STATUS PmicPeekEvents(PmicDevice Device, UINT8 Register, UINT8 EventBits, UINT64* Events);
// Reads the register and writes the value back, which clears the events it
// held; returns the value read.
UINT8 PmicAcknowledgeEvents(PmicDevice Device, UINT8 Register);
