// The work of ChargerSetup: program the charger by the identity code.
#pragma once

#include "efi/efi_system_table.h"

// Identity registers: device 7 on I2C controller 2.
constexpr UINT8 kIdentityController = 2;
constexpr UINT8 kIdentityDevice = 7;
constexpr UINT8 kIdentityValidRegister = 74;  // the code is used only when this reads exactly 1
constexpr UINT8 kIdentityCodeRegister = 75;
constexpr UINT8 kIdentityValid = 1;

// The charger: device 0x34 on I2C controller 6; register 53 is written before 51.
constexpr UINT8 kChargerController = 6;
constexpr UINT8 kChargerDevice = 0x34;
constexpr UINT8 kChargerFirstRegister = 53;
constexpr UINT8 kChargerSecondRegister = 51;

struct ChargerSettings {
  UINT8 FirstValue;   // register 53
  UINT8 SecondValue;  // register 51
};

// The settings for an identity code; codes without their own get the defaults.
ChargerSettings ChargerSettingsForIdentity(UINT8 IdentityCode);

// Always EFI_SUCCESS: nothing is printed, kept or reported.
EFI_STATUS ConfigureCharger();
EFI_STATUS ConfigureChargerWork(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
