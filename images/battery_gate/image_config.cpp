// BatteryGate: any system-table revision, no tear-down.
#include "shell/image_config.h"

#include "battery_gate/check_battery_charge.h"
#include "hw/time/time_base.h"
#include "pmic/pmic_protocol.h"
#include "pmic/pmic_select.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {
// kImageConfig takes its step count from this array's size, so steps are added or removed here
// alone.
constexpr ImageStep kStartupSteps[] = {
    KeepBootServicesTables,
    KeepRuntimeServicesTable,
    InitTimeBase,
    LocateHobList,
    SelectPmicSet,
    InstallPmicProtocol,
};
}  // namespace

// Minimum system-table revision 0, the start-up steps and their count, CheckBatteryCharge as the
// work, and no tear-down steps (null with count 0).
const ImageConfig kImageConfig = {
    0,
    kStartupSteps,
    sizeof(kStartupSteps) / sizeof(kStartupSteps[0]),
    CheckBatteryCharge,
    nullptr,
    0,
};
