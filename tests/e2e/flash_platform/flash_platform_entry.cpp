// What the tablet's platform drivers give the battery drivers, as a driver
// in flash: the I2C bus protocol instances with the fuel gauge behind
// controller 0, and the TSC-frequency table. OVMF has neither. The DXE
// dispatcher starts it from the firmware volume of the flash case, before
// BatteryGate, whose dependency expression waits for the I2C bus protocol.
// Unlike the stand-in it stays: its instances serve the rest of the boot.
#include "shell/module_state.h"
#include "tests/e2e/standin/fuel_gauge_bus.h"
#include "tests/e2e/standin/platform_data.h"

namespace {

// Below a limit of 25 with a charger: the gate shows its messages and the
// charging picture, and the charge, one unit a second from the first
// request, is at the limit by the picture's first pass.
constexpr UINT16 kCharge = 20;
constexpr UINT8 kChargerStatus = 2;
constexpr UINT32 kRisePerSecond = 1;

}  // namespace

// The image's entry point, named to the linker.
extern "C" EFI_STATUS EFIAPI FlashPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

extern "C" EFI_STATUS EFIAPI FlashPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  KeepBootServicesTables(ImageHandle, SystemTable);
  KeepRuntimeServicesTable(ImageHandle, SystemTable);
  const UINT64 hz = MeasureTscFrequency();
  UINT64 published = hz;
  const EFI_STATUS status = PublishTscFrequency(hz, &published);
  if (EFI_ERROR(status)) return status;
  return InstallI2cBusInstances({kCharge, kChargerStatus, kRisePerSecond, published});
}
