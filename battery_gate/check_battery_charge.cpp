#include "battery_gate/check_battery_charge.h"

#include "battery_gate/battery_readings.h"
#include "battery_gate/charge_wait.h"
#include "battery_gate/gate_messages.h"
#include "battery_gate/gate_setup.h"
#include "print/console_print.h"
#include "shell/module_state.h"

namespace {

// No charger: ask for one and power the platform off.
VOID ShutDownForCharger() {
  ConsolePrint(kPlugInChargerMessage);
  gBootServices->Stall(kGateStallMicroseconds);
  gRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

EFI_STATUS CheckBatteryCharge(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const ChargeGateSetup setup = ReadChargeGateSetup();
  if (!setup.Enabled) {
    return EFI_SUCCESS;
  }
  // The charger status first, then the charge: the gauge sees offset 46 before 44.
  const UINT8 charger = ReadChargerStatus();
  const UINT16 charge = ReadStateOfCharge();
  if (charge >= setup.Limit) {
    ConsolePrint(kChargeAboveLimitMessage, static_cast<UINTN>(setup.Limit), static_cast<UINTN>(charge));
    return EFI_SUCCESS;
  }
  ConsolePrint(kChargeBelowLimitMessage, static_cast<UINTN>(setup.Limit), static_cast<UINTN>(charge));
  if (charger != kNoCharger) {
    WaitForCharge(setup.Limit);
  } else {
    ShutDownForCharger();
  }
  return EFI_SUCCESS;
}
