// The charging battery: an upright battery of plain rectangle fills in the
// middle of the graphics output, filled from the bottom by a blue bar.
#pragma once

#include "efi/efi_protocols.h"

// The picture is laid out on a 100 x 200 box centred on the screen: its
// origin is X0 = (H - 100) / 2, Y0 = (V - 200) / 2. The terminal reaches 4
// rows above the box, so the picture needs a screen of at least
// kPictureMinWidth x kPictureMinHeight.
constexpr UINT32 kPictureBoxWidth = 100;
constexpr UINT32 kPictureBoxHeight = 200;
constexpr UINT32 kPictureMinWidth = kPictureBoxWidth;
constexpr UINT32 kPictureMinHeight = 208;

// Fill levels: 0 (empty, no bar), 10, 20 ... up to below kChargeLevelEnd.
constexpr UINTN kChargeLevelStep = 10;
constexpr UINTN kChargeLevelEnd = 200;

constexpr UINTN kBltDelta = 400;

struct ChargingPicture {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop;
  BOOLEAN Fits;  // FALSE: the screen is too small; nothing is drawn
  UINTN OriginX;
  UINTN OriginY;
};

// The picture's place on this graphics output's current mode.
ChargingPicture PlaceChargingPicture(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop);
// Terminal, body and interior: the empty battery.
VOID DrawEmptyBattery(const ChargingPicture& Picture);
// The blue bar of fill level Level; nothing at level 0.
VOID DrawChargeBar(const ChargingPicture& Picture, UINTN Level);
