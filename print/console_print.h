// Formatted UTF-16 output to the system table's console.
#pragma once

#include <stdarg.h>

#include "efi/efi_protocols.h"

constexpr UINT32 MaxPrintChars = 320;

// Every argument is one 64-bit slot: pass numbers as UINTN/INTN (or UINT64).
UINTN ConsolePrint(const CHAR16* Format, ...);
UINTN ConsolePrintList(const CHAR16* Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, va_list Args);
