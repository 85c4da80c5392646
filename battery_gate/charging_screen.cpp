#include "battery_gate/charging_screen.h"

#include "battery_gate/battery_readings.h"
#include "battery_gate/charge_wait.h"
#include "battery_gate/charging_picture.h"
#include "battery_gate/gate_messages.h"
#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "print/console_print.h"
#include "shell/module_state.h"

namespace {

UINTN SaturatingSubtract(UINTN A, UINTN B) { return A > B ? A - B : 0; }

// One pass: the empty battery, then one fill step a second up to the full
// battery, or until a step finds no charger.
VOID RunChargingPass(const ChargingPicture& Picture) {
  DrawEmptyBattery(Picture);
  for (UINTN level = 0; level < kChargeLevelEnd; level += kChargeLevelStep) {
    DrawChargeBar(Picture, level);
    gBootServices->Stall(kChargingStepMicroseconds);
    if (ReadChargerStatus() == kNoCharger) {
      return;
    }
  }
}

// Below the middle of the console, where the boot's next text goes. A
// console too small for the usual place gets column or row 0.
VOID PlaceCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console) {
  const UINTN mode = Console->Mode != nullptr ? static_cast<UINTN>(Console->Mode->Mode) : 0;
  UINTN columns = 0;
  UINTN rows = 0;
  if (EFI_ERROR(Console->QueryMode(Console, mode, &columns, &rows))) {
    return;
  }
  Console->SetCursorPosition(Console, SaturatingSubtract(columns / 2, kCursorColumnBackoff),
                             SaturatingSubtract(rows, kCursorRowBackoff));
}

}  // namespace

EFI_STATUS ShowChargingScreen(ChargeWaitContext* Context) {
  VOID* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(gSystemTable->ConsoleOutHandle, &kEfiGraphicsOutputProtocolGuid,
                                              &interface)) ||
      interface == nullptr) {
    ConsolePrint(kNoGraphicsOutputMessage);
    gBootServices->Stall(kGateStallMicroseconds);
    return EFI_UNSUPPORTED;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = gSystemTable->ConOut;
  // The text console's statuses are not examined.
  console->EnableCursor(console, FALSE);
  console->ClearScreen(console);
  const ChargingPicture picture = PlaceChargingPicture(static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface));

  // Ends only when the timer notification has found the charge at the limit;
  // Done is looked at once per pass.
  do {
    RunChargingPass(picture);
    // On a console drawn on the graphics output this also wipes the picture.
    console->ClearScreen(console);
  } while (Context->Done != kChargeDone);

  console->ClearScreen(console);
  PlaceCursor(console);
  return EFI_SUCCESS;
}
