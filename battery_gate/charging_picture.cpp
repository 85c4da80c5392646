#include "battery_gate/charging_picture.h"

namespace {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kWhite = {0xFF, 0xFF, 0xFF, 0x00};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlack = {0x00, 0x00, 0x00, 0x00};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlue = {0x98, 0x00, 0x00, 0x00};

// A rectangle relative to the top of the terminal: (X0, Y0 - 4).
struct PictureShape {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color;
  UINTN X;
  UINTN Y;
  UINTN Width;
  UINTN Height;
};

constexpr UINTN kTerminalRise = 4;  // rows of the terminal above the body

// Drawn in this order: the body covers the terminal's lower six rows, the
// interior leaves a white border of two pixels.
constexpr PictureShape kEmptyBattery[] = {
    {kWhite, 45, 0, 10, 10},                // terminal
    {kWhite, 0, kTerminalRise, 99, 200},     // body
    {kBlack, 2, kTerminalRise + 2, 95, 196},  // interior
};

// The bar's bottom row is the interior's bottom row (Y0 + 197): at level F it
// starts at Y0 + 202 - F and is F - 4 rows high.
constexpr UINTN kBarX = 2;
constexpr UINTN kBarWidth = 95;
constexpr UINTN kBarBase = 202;
constexpr UINTN kBarShortfall = 4;

VOID Fill(const ChargingPicture& Picture, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Color, UINTN X, UINTN Y, UINTN Width,
          UINTN Height) {
  // The fill's status is not examined: a refused fill leaves that shape undrawn.
  Picture.Gop->Blt(Picture.Gop, &Color, EfiBltVideoFill, 0, 0, Picture.OriginX + X,
                   Picture.OriginY - kTerminalRise + Y, Width, Height, kBltDelta);
}

}  // namespace

ChargingPicture PlaceChargingPicture(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  ChargingPicture picture = {Gop, FALSE, 0, 0};
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->Info == nullptr) {
    return picture;
  }
  const UINT32 width = Gop->Mode->Info->HorizontalResolution;
  const UINT32 height = Gop->Mode->Info->VerticalResolution;
  // Smaller screens would put the picture partly off the screen, and the
  // origin's subtraction would wrap: draw nothing there.
  if (width < kPictureMinWidth || height < kPictureMinHeight) {
    return picture;
  }
  picture.Fits = TRUE;
  picture.OriginX = (width - kPictureBoxWidth) / 2;
  picture.OriginY = (height - kPictureBoxHeight) / 2;
  return picture;
}

VOID DrawEmptyBattery(const ChargingPicture& Picture) {
  if (!Picture.Fits) {
    return;
  }
  for (const PictureShape& shape : kEmptyBattery) {
    Fill(Picture, shape.Color, shape.X, shape.Y, shape.Width, shape.Height);
  }
}

VOID DrawChargeBar(const ChargingPicture& Picture, UINTN Level) {
  if (!Picture.Fits || Level < kChargeLevelStep || Level >= kChargeLevelEnd) {
    return;
  }
  Fill(Picture, kBlue, kBarX, kTerminalRise + kBarBase - Level, kBarWidth, Level - kBarShortfall);
}
