// ChargerSetup: needs a UEFI 2.0 system table; closes its runtime support
// if the work fails.
#include "shell/image_config.h"

#include "charger_setup/configure_charger.h"
#include "charger_setup/runtime_support.h"
#include "hw/time/time_base.h"
#include "pmic/pmic_protocol.h"
#include "pmic/pmic_select.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {
// Unlike BatteryGate, the runtime-services table is kept first, and InitRuntimeSupport runs before
// the time base and the PMIC steps.
constexpr ImageStep kStartupSteps[] = {
    KeepRuntimeServicesTable,
    KeepBootServicesTables,
    InitRuntimeSupport,
    InitTimeBase,
    LocateHobList,
    SelectPmicSet,
    InstallPmicProtocol,
};
// CloseRuntimeSupport is the only tear-down step; its count is derived from the array size.
constexpr ImageStep kTeardownSteps[] = {
    CloseRuntimeSupport,
};
}  // namespace

// 0x00020000 is the UEFI revision encoding of 2.0: major 2 in the high 16 bits and minor 0 in the
// low 16.
const ImageConfig kImageConfig = {
    0x00020000,
    kStartupSteps,
    sizeof(kStartupSteps) / sizeof(kStartupSteps[0]),
    ConfigureChargerWork,
    kTeardownSteps,
    sizeof(kTeardownSteps) / sizeof(kTeardownSteps[0]),
};
