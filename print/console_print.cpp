// Console print: one pool buffer per call, formatted with the engine and
// handed to the system table's text output.
#include "print/console_print.h"

#include "efi/efi_status.h"
#include "efi/efi_system_table.h"
#include "print/format_text.h"
#include "shell/module_state.h"
#include "shell/pool.h"

// NOLINTNEXTLINE(cert-dcl50-cpp) // the firmware print interface takes C variadic arguments
UINTN ConsolePrint(const CHAR16* Format, ...) {
  va_list args;
  va_start(args, Format);
  // The console is read on every call: it may change after start-up.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = gSystemTable != nullptr ? gSystemTable->ConOut : nullptr;
  const UINTN count = ConsolePrintList(Format, console, args);
  va_end(args);
  return count;
}

UINTN ConsolePrintList(const CHAR16* Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, va_list Args) {
  constexpr UINTN kBufferBytes = (UINTN{MaxPrintChars} + 1) * sizeof(CHAR16);
  CHAR16* buffer = static_cast<CHAR16*>(AllocateBuffer(kBufferBytes));
  if (buffer == nullptr) {
    return 0;
  }

  UINTN count = FormatWideList(buffer, kBufferBytes, Format, Args);
  if (Console != nullptr && count != 0) {
    // A warning (unknown glyph and the like) still counts as printed.
    if (EFI_ERROR(Console->OutputString(Console, buffer))) {
      count = 0;
    }
  }

  FreeBuffer(buffer);
  return count;
}
