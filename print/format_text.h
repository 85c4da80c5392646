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

// Scratch area of one conversion: a number's digits or the text of a GUID,
// a time or a status value outside the status table.
constexpr UINTN DigitBufferSize = 38;

// Writes Character Count times (1 or 2 bytes each, little-endian), stopping
// when Position reaches End; Count <= 0 writes nothing. Returns the new
// write position.
UINT8* FillCharacters(UINT8* Position, const UINT8* End, INTN Count, CHAR16 Character, UINTN BytesPerChar);
// Writes a NUL at DigitBuffer[0], then the digits of Value in Radix (10 or
// 16, upper case), least significant first. Returns the position of the most
// significant digit; its distance from DigitBuffer is the digit count.
CHAR8* ValueToReversedDigits(CHAR8* DigitBuffer, UINT64 Value, UINTN Radix);
