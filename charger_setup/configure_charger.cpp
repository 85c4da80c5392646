#include "charger_setup/configure_charger.h"

#include "hw/i2c/i2c_transfer.h"

namespace {

struct IdentitySettings {
  UINT8 IdentityCode;
  ChargerSettings Settings;
};

constexpr ChargerSettings kDefaultChargerSettings = {0x98, 0xEA};
constexpr IdentitySettings kChargerSettingsByIdentity[] = {
    {173, {0x08, 0xEA}},
    {220, {0x98, 0x62}},
};

}  // namespace

ChargerSettings ChargerSettingsForIdentity(UINT8 IdentityCode) {
  for (const IdentitySettings& entry : kChargerSettingsByIdentity) {
    if (entry.IdentityCode == IdentityCode) return entry.Settings;
  }
  return kDefaultChargerSettings;
}

EFI_STATUS ConfigureCharger() {
  // Transfer statuses are not examined: a read that delivers no byte leaves
  // the buffer as it was, and write failures are neither reported nor retried.
  UINT8 buffer = 0;
  SocI2cRead(kIdentityController, kIdentityDevice, kIdentityValidRegister, 1, &buffer);
  if (buffer != kIdentityValid) return EFI_SUCCESS;
  SocI2cRead(kIdentityController, kIdentityDevice, kIdentityCodeRegister, 1, &buffer);
  ChargerSettings settings = ChargerSettingsForIdentity(buffer);
  SocI2cWrite(kChargerController, kChargerDevice, kChargerFirstRegister, 1, &settings.FirstValue);
  SocI2cWrite(kChargerController, kChargerDevice, kChargerSecondRegister, 1, &settings.SecondValue);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureChargerWork(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ConfigureCharger();
  return EFI_SUCCESS;
}
