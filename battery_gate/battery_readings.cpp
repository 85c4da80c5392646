/*
 * Each reading allocates a zeroed two-byte buffer, asks the fuel gauge for two registers and frees
 * the buffer; a failed allocation gives 0.
 */
#include "battery_gate/battery_readings.h"

#include "battery_gate/fuel_gauge.h"
#include "shell/pool.h"

namespace {
constexpr UINTN kReadingLength = 2;
}  // namespace

UINT16 ReadStateOfCharge() {
  UINT8* buffer = static_cast<UINT8*>(AllocateZeroBuffer(kReadingLength));
  if (buffer == nullptr) {
    return 0;
  }
  UINT16 charge = 0;
  if (!EFI_ERROR(FuelGaugeRead(kFuelGaugeController, kFuelGaugeAddress, kStateOfChargeOffset, kReadingLength, buffer))) {
    // Little-endian: bytes 0x2C, 0x01 give 300.
    charge = static_cast<UINT16>(buffer[0] | (buffer[1] << 8));
  }
  FreeBuffer(buffer);
  return charge;
}

UINT8 ReadChargerStatus() {
  UINT8* buffer = static_cast<UINT8*>(AllocateZeroBuffer(kReadingLength));
  if (buffer == nullptr) {
    return 0;
  }
  // A failed read leaves the buffer zero: no charger.
  FuelGaugeRead(kFuelGaugeController, kFuelGaugeAddress, kChargerStatusOffset, kReadingLength, buffer);
  // The top two bits of the first byte: 0xC0 gives 3, 0x3F gives 0.
  const UINT8 status = static_cast<UINT8>(buffer[0] >> kChargerStatusShift);
  FreeBuffer(buffer);
  return status;
}
