// Text console and graphics output on the console-out handle.
#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

namespace vboard {

namespace {
constexpr uint32_t kStandardColumns = 80;
constexpr uint32_t kStandardRows = 25;
}  // namespace

// Sets up the console-out handle and its text mode. When a graphics output is configured, it also
// builds a framebuffer with a single mode and installs the graphics protocol on that same handle.
void Firmware::BuildConsole() {
  console_out_handle_ = CreateHandle();
  // As real firmware lists them: 80 x 25 is always mode 0; a console of
  // another size is the mode after it, and the current one (OVMF runs its
  // shell in mode 2 of 3, 100 x 31).
  const bool standard = config_.console.columns == kStandardColumns && config_.console.rows == kStandardRows;
  // For 80 x 25 this gives MaxMode 1 and Mode 0. For 100 x 31 it gives MaxMode 2 and Mode 1, so
  // QueryTextMode reports 80 x 25 for mode 0 and 100 x 31 for mode 1.
  text_mode_.MaxMode = standard ? 1 : 2;
  text_mode_.Mode = standard ? 0 : 1;
  text_mode_.Attribute = 0x07;
  text_mode_.CursorVisible = TRUE;
  system_table_.ConsoleOutHandle = console_out_handle_;
  system_table_.ConOut = &text_out_;
  if (config_.gop) {
    gop_info_.Version = 0;
    gop_info_.HorizontalResolution = config_.gop->width;
    gop_info_.VerticalResolution = config_.gop->height;
    gop_info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    // No padding at the end of a scan line, so row y starts at index y * width in framebuffer_;
    // Blt relies on this.
    gop_info_.PixelsPerScanLine = config_.gop->width;
    // One uint32_t per pixel, all channels zero. The size_t cast makes the product width * height
    // use size_t arithmetic.
    framebuffer_.assign(static_cast<size_t>(config_.gop->width) * config_.gop->height, 0);
    gop_mode_.MaxMode = 1;
    gop_mode_.Mode = 0;
    gop_mode_.Info = &gop_info_;
    gop_mode_.SizeOfInfo = sizeof(gop_info_);
    // Images get a raw address into the vector's storage, so framebuffer_ must not be resized
    // after this point or that address goes stale.
    gop_mode_.FrameBufferBase = reinterpret_cast<uintptr_t>(framebuffer_.data());
    // The size is in bytes: 640 x 480 gives 307200 pixels, which is 1228800 bytes.
    gop_mode_.FrameBufferSize = framebuffer_.size() * sizeof(uint32_t);
    gop_ = &gop_protocol_;
    // Only here does gop_ get set. ClearScreen wipes the picture only when gop_ is non-null.
    InstallProtocol(console_out_handle_, kEfiGraphicsOutputProtocolGuid, gop_);
  }
}

// Read-and-clear, so each change is reported once. The flag is set by a successful Blt and by
// ClearScreen when graphics output exists.
bool Firmware::TakeScreenChanged() {
  const bool changed = screen_changed_;
  screen_changed_ = false;
  return changed;
}

// Every byte of the UTF-8 form except carriage return goes into transcript_ and moves the cursor.
// The column advances once per byte, not once per character.
EFI_STATUS Firmware::OutputString(const CHAR16* text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  const std::string utf8 = Utf16ToUtf8(text);
  board_.trace().Emit("console", {{"text", utf8}});
  for (char c : utf8) {
    // A carriage return only returns the cursor to column 0 and is left out of the transcript.
    if (c == '\r') {
      text_mode_.CursorColumn = 0;
      continue;
    }
    transcript_ += c;
    // A line feed moves down one row but keeps the column. The row stops at the last row with no
    // scrolling: with 25 rows, row 24 stays 24.
    if (c == '\n') {
      if (text_mode_.CursorRow + 1 < static_cast<INT32>(config_.console.rows)) ++text_mode_.CursorRow;
    } else if (++text_mode_.CursorColumn >= static_cast<INT32>(config_.console.columns)) {
      text_mode_.CursorColumn = 0;
      if (text_mode_.CursorRow + 1 < static_cast<INT32>(config_.console.rows)) ++text_mode_.CursorRow;
    }
  }
  return EFI_SUCCESS;
}

// Homes the cursor but leaves transcript_ and the attribute as they were.
EFI_STATUS Firmware::ClearScreen() {
  board_.trace().Emit("console_op", {{"op", "clear"}});
  text_mode_.CursorColumn = 0;
  text_mode_.CursorRow = 0;
  // The console is drawn on the graphics output: clearing it wipes the picture.
  if (gop_ != nullptr) {
    std::fill(framebuffer_.begin(), framebuffer_.end(), 0u);
    screen_changed_ = true;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::SetCursorPosition(UINTN column, UINTN row) {
  board_.trace().Emit("console_op", {{"op", "cursor"}, {"column", column}, {"row", row}});
  // The trace is emitted before this check, so rejected positions still appear in it. Column 80 on
  // an 80-column console returns EFI_UNSUPPORTED.
  if (column >= config_.console.columns || row >= config_.console.rows) return EFI_UNSUPPORTED;
  text_mode_.CursorColumn = static_cast<INT32>(column);
  text_mode_.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::EnableCursor(BOOLEAN visible) {
  board_.trace().Emit("console_op", {{"op", "enable_cursor"}, {"visible", visible != 0}});
  text_mode_.CursorVisible = visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// Only the current mode reports the configured size; any other valid mode reports 80 x 25. With
// 100 x 31: mode 0 gives 80 x 25, mode 1 gives 100 x 31, and mode 2 is unsupported.
EFI_STATUS Firmware::QueryTextMode(UINTN mode, UINTN* columns, UINTN* rows) {
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  if (mode >= static_cast<UINTN>(text_mode_.MaxMode)) return EFI_UNSUPPORTED;
  const bool current = mode == static_cast<UINTN>(text_mode_.Mode);
  *columns = current ? config_.console.columns : kStandardColumns;
  *rows = current ? config_.console.rows : kStandardRows;
  return EFI_SUCCESS;
}

// Supports only EfiBltVideoFill, filling the rectangle with the single colour at pixels[0]; source
// coordinates and delta are ignored. Every call is traced, and failing calls include the status
// name.
EFI_STATUS Firmware::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN, UINTN,
                         UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN) {
  Json fields = {{"op", op == EfiBltVideoFill ? "video_fill" : "other"}, {"x", dx}, {"y", dy},
                 {"width", width}, {"height", height}};
  EFI_STATUS status = EFI_SUCCESS;
  const UINTN w = ScreenWidth();
  const UINTN h = ScreenHeight();
  // The bounds check compares width with w - dx only after dx < w has held, so no subtraction
  // wraps and dx + width is never formed. With w 640 and dx 600, width 40 passes and width 41
  // fails.
  if (op != EfiBltVideoFill) {
    status = EFI_UNSUPPORTED;
  } else if (pixels == nullptr || width == 0 || height == 0 || dx >= w || dy >= h || width > w - dx ||
             height > h - dy) {
    // The rectangle must lie on the screen.
    status = EFI_INVALID_PARAMETER;
  }
  // The colour is recorded whenever pixels is given, even when the call is rejected.
  if (pixels != nullptr) fields["color"] = {pixels->Blue, pixels->Green, pixels->Red};
  if (status != EFI_SUCCESS) fields["status"] = StatusName(status);
  board_.trace().Emit("blt", fields);
  if (status != EFI_SUCCESS) return status;
  // Packing as 0x00RRGGBB places blue, green, red, then zero in memory on a little-endian host,
  // which is the blue-green-red-reserved layout set in BuildConsole.
  const uint32_t color = (static_cast<uint32_t>(pixels->Red) << 16) | (static_cast<uint32_t>(pixels->Green) << 8) |
                         pixels->Blue;
  // With w 640, dx 10, dy 2 and width 5, the first row written covers indices 1290 to 1294.
  for (UINTN y = dy; y < dy + height; ++y) {
    std::fill(framebuffer_.begin() + static_cast<ptrdiff_t>(y * w + dx),
              framebuffer_.begin() + static_cast<ptrdiff_t>(y * w + dx + width), color);
  }
  screen_changed_ = true;
  return EFI_SUCCESS;
}

}  // namespace vboard
