// The I2C bus protocol instances the platform's bus driver would publish,
// one per controller, with the fuel gauge at 0x78 on controller 0 behind
// them. OVMF has no such driver; the stand-in installs these before it
// starts the images and removes them before it exits.
#pragma once

#include "efi/efi_types.h"

struct FuelGaugeSetting {
  UINT16 Charge;          // state of charge at the first request
  UINT8 ChargerStatus;    // 0 to 3, bits 7:6 of register 46
  UINT32 RisePerSecond;   // charge gained per second while a charger is present
  UINT64 TscHz;           // the clock the rise is measured on
};

struct FuelGaugeCounts {
  UINTN GaugeRequests;    // well-formed block reads of the fuel gauge
  UINTN OtherBusRequests; // requests to any other instance
  UINTN MalformedRequests;// requests to the fuel gauge's bus not laid out as the gauge read
  UINT16 LastCharge;      // the charge the last gauge request returned
};

EFI_STATUS InstallI2cBusInstances(const FuelGaugeSetting& Setting);
VOID RemoveI2cBusInstances();
UINTN I2cBusInstanceCount();
FuelGaugeCounts ReadFuelGaugeCounts();
// The charge the gauge reports at this moment.
UINT16 FuelGaugeChargeNow();
