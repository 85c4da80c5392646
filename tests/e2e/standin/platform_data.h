// Firmware data the platform provides before the drivers load: the "Setup"
// variable with the battery-gate bytes, and the TSC-frequency table an
// earlier platform driver publishes.
#pragma once

#include "efi/efi_types.h"

constexpr UINTN kSetupVariableBytes = 870;
constexpr UINTN kChargeLimitByte = 455;
constexpr UINTN kGateEnableByte = 456;

EFI_STATUS WriteSetupVariable(UINT8 ChargeLimit, UINT8 GateEnable);

// The firmware's "SecureBoot" variable: 1 while it enforces image signatures.
EFI_STATUS ReadSecureBoot(UINT8* SecureBoot);

// Ticks of the time-stamp counter per second, measured against the
// firmware's Stall.
UINT64 MeasureTscFrequency();
// Publishes Hz under the TSC-frequency GUID; an already published table is
// kept and its value returned in Published.
EFI_STATUS PublishTscFrequency(UINT64 Hz, UINT64* Published);

// Prints the graphics mode and the text mode the console offers.
VOID PrintConsoleModes();

// Under the UEFI shell the system table's console-out handle is the shell's
// own text output, which has no graphics output. Drivers that the platform
// loads before any shell see the firmware's console splitter there: text to
// every console, and the graphics output. These put the splitter in place
// for the images the stand-in starts, and put the shell's console back.
struct ConsoleSwap {
  BOOLEAN Swapped;
  EFI_HANDLE ShellHandle;
  VOID* ShellConOut;
};
EFI_STATUS UseFirmwareConsole(ConsoleSwap* Swap);
VOID RestoreShellConsole(ConsoleSwap* Swap);
