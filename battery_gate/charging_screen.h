// The charging screen: holds the boot while the battery charges.
#pragma once

#include "battery_gate/charge_wait_context.h"
#include "efi/efi_system_table.h"

constexpr UINTN kChargingStepMicroseconds = 1000000;  // one fill step a second
constexpr UINTN kCursorColumnBackoff = 10;            // the cursor ends at (columns / 2 - 10, rows - 5)
constexpr UINTN kCursorRowBackoff = 5;

// Draws the battery and fills it one step a second while a charger is
// present; a pass ends after the full battery or at a step that finds no
// charger, then the console is cleared and Done is looked at. Returns
// EFI_SUCCESS once Done was seen at the end of a pass, with the console
// cleared and the cursor hidden and placed; EFI_UNSUPPORTED without a
// graphics output (after its message and a 10 s stall). Reads Context->Done
// only. On a screen too small for the picture the passes run undrawn.
EFI_STATUS ShowChargingScreen(ChargeWaitContext* Context);
