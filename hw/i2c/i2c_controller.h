// The chip's seven I2C controllers, functions 1 to 7 of PCI device 24 on bus
// 0: where their register windows are, making them usable, switching them on
// and off, and the bus timing.
#pragma once

#include "efi/efi_system_table.h"
#include "hw/chip_addresses.h"

constexpr UINT8 kI2cControllerCount = 7;

// One row per controller. RegisterBase and SecondBase are replaced in place
// by the windows found in PCI configuration or in the controller-address area.
struct I2cControllerRow {
  UINT64 Bus;
  UINT64 Device;
  UINT64 Function;
  UINT64 RegisterBase;  // PCI BAR0: the controller registers
  UINT64 SecondBase;    // PCI BAR1
};

constexpr UINT64 kI2cFirstRegisterBase = 0xFE910000;
constexpr UINT64 kI2cFirstSecondBase = 0xFE918000;
constexpr UINT64 kI2cWindowStride = 0x10000;

constexpr I2cControllerRow I2cControllerDefaultRow(UINT8 Controller) noexcept {
  return I2cControllerRow{0, 24, static_cast<UINT64>(Controller) + 1,
                          kI2cFirstRegisterBase + kI2cWindowStride * Controller,
                          kI2cFirstSecondBase + kI2cWindowStride * Controller};
}

constexpr UINTN I2cControllerConfigAddress(const I2cControllerRow& Row) {
  return PciExpressAddress(Row.Bus, Row.Device, Row.Function, 0);
}

// Offset of controller n's 64-bit register base in the controller-address
// area: 0x1F8 for controller 0, then every 16 bytes.
constexpr UINTN I2cAreaOffset(UINT8 Controller) { return 0x1F8 + 0x10 * static_cast<UINTN>(Controller); }

// The controller-address protocol's interface begins with a pointer to the area.
struct CONTROLLER_ADDRESS_PROTOCOL {
  const UINT8* Area;
};

// Enable and disable wait for the enable status, kI2cEnablePollLimit waits
// of kI2cEnablePollIntervalUs apart, then give up with kI2cEnableTimeoutStatus.
constexpr UINT32 kI2cEnablePollLimit = 10000;
constexpr UINTN kI2cEnablePollIntervalUs = 10;
constexpr EFI_STATUS kI2cEnableTimeoutStatus = EFI_NOT_READY;

// The speed every set-up programs.
constexpr UINTN kI2cSetupBusSpeedHz = 400000;

// Register base of controller n: from the controller-address area when it
// holds one, else from PCI configuration when the function decodes memory,
// else the table's. 0 when the protocol cannot be located (or n is not a
// controller): the caller keeps the window it has.
UINT64 GetI2cControllerBase(UINT8 Controller);
// Controller n's entry of the controller-address area into *Base (0: none
// given); FALSE, *Base untouched, when there is no protocol or no area.
BOOLEAN ReadI2cAreaBase(UINT8 Controller, UINT64* Base);

// EFI_NOT_READY for a disabled controller (nothing touched),
// EFI_INVALID_PARAMETER for a number above 6, else EFI_SUCCESS with the
// windows adopted or programmed and memory decoding on.
EFI_STATUS PrepareI2cController(UINT8 Controller);

// Act on the controller the transfer layer made current (ActiveControllerBase).
EFI_STATUS EnableI2cController();
EFI_STATUS DisableI2cController();
EFI_STATUS SetI2cBusSpeed(UINTN BusSpeedHz);
