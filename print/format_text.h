// Format engine: 8-bit or UTF-16 output and format, chosen per call.
#pragma once

#include <stdarg.h>

#include "efi/efi_types.h"

constexpr UINTN PrintWideOutput = 0x40;   // output in 16-bit code units
constexpr UINTN PrintWideFormat = 0x100;  // format read in 16-bit code units

// BufferSize counts characters, terminator included. Returns the characters
// written, terminator not counted; 0 and no write for a null buffer or size 0.
UINTN FormatText(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, va_list Args);
UINTN FormatTextVariadic(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, ...);
// UTF-16 on both sides; BufferSizeBytes is halved (an odd byte is dropped).
UINTN FormatWideList(CHAR16* Buffer, UINTN BufferSizeBytes, const CHAR16* Format, va_list Args);
