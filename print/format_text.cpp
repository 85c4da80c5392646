// Format engine. Every character goes out through one end-checked store, so
// a full buffer only cuts the text; the last character place always stays
// free for the terminator. The engine keeps no state and allocates nothing:
// its only scratch space is a DigitBuffer on the stack of each call.
#include "print/format_text.h"

#include <stdint.h>

#include "efi/efi_status.h"
#include "print/status_text.h"

namespace {

constexpr CHAR8 kDigitTable[] = "0123456789ABCDEF";

constexpr CHAR8 kNullStringText[] = "<null string>";
constexpr CHAR8 kNullGuidText[] = "<null guid>";
constexpr CHAR8 kNullTimeText[] = "<null time>";
constexpr CHAR8 kCrLf[] = "\r\n";
constexpr CHAR8 kCr[] = "\r";
constexpr CHAR8 kEmpty[] = "";

// The GUID's text, by the byte each pair of digits shows: Data1, Data2 and
// Data3 are little-endian, Data4 is in byte order; kGuidDash between groups.
constexpr UINT8 kGuidDash = 0xFF;
constexpr UINT8 kGuidTextOrder[] = {3, 2, 1, 0, kGuidDash, 5, 4, kGuidDash, 7, 6, kGuidDash,
                                    8, 9, kGuidDash, 10, 11, 12, 13, 14, 15};
constexpr CHAR8 kTimeFormat[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kStatusValueFormat[] = "%08X";

// Code units are little-endian and read byte by byte: neither the format nor
// a string argument has to be aligned.
inline UINT32 ReadUnit(const UINT8* Position, UINTN UnitBytes) {
  if (UnitBytes == 2) {
    return static_cast<UINT32>(Position[0]) | (static_cast<UINT32>(Position[1]) << 8);
  }
  return Position[0];
}

// One character to the output: the low byte for 8-bit output, the whole
// 16-bit unit otherwise. Nothing is stored once Position reaches End.
inline UINT8* PutCharacter(UINT8* Position, const UINT8* End, UINT32 Character, UINTN BytesPerChar) {
  if (Position < End) {
    Position[0] = static_cast<UINT8>(Character);
    if (BytesPerChar == 2) {
      Position[1] = static_cast<UINT8>(Character >> 8);
    }
    Position += BytesPerChar;
  }
  return Position;
}

// Fill count for "Larger - Smaller" of two unsigned 64-bit quantities:
// nothing when Larger is not larger, and no wrap into a negative count for
// differences beyond the signed range.
inline INTN PadCount(UINT64 Larger, UINT64 Smaller) {
  if (Larger <= Smaller) {
    return 0;
  }
  const UINT64 difference = Larger - Smaller;
  return difference > static_cast<UINT64>(INT64_MAX) ? INT64_MAX : static_cast<INTN>(difference);
}

// The text of one element of the format.
struct ElementText {
  const UINT8* Data;  // first unit; for a digit string the most significant digit
  UINTN UnitBytes;    // 1 or 2
  bool Reversed;      // a digit string, read towards lower addresses
};

inline ElementText Text8(const CHAR8* Text) {
  return ElementText{reinterpret_cast<const UINT8*>(Text), 1, false};
}
inline ElementText Text16(const CHAR16* Text) {
  return ElementText{reinterpret_cast<const UINT8*>(Text), 2, false};
}

// Conversion state, set afresh for every element of the format.
struct Conversion {
  UINT64 Width = 0;
  bool WidthGiven = false;
  UINT64 Precision = 1;
  bool PrecisionGiven = false;
  bool LeftAlign = false;
  bool PlusSign = false;
  bool SpaceSign = false;
  bool Thousands = false;
  bool Arg64 = false;
  bool ZeroFill = false;
  bool Hexadecimal = false;
  ElementText Text = Text8(kEmpty);
  bool IsNumber = false;
  UINT64 NumberLength = 0;  // digits, separators and prefix of a number
  CHAR8 Prefix = 0;         // 0, '+', ' ' or '-'
  bool ZeroPad = false;
  UINTN GroupPhase = 0;
};

// Units of a non-number text before its NUL, never more than Limit (the
// units past Limit are not read).
UINT64 BoundedTextLength(const ElementText& Text, UINT64 Limit) {
  UINT64 length = 0;
  const UINT8* position = Text.Data;
  while (length < Limit && ReadUnit(position, Text.UnitBytes) != 0) {
    ++length;
    position += Text.UnitBytes;
  }
  return length;
}

// Line feed and carriage return, as a plain character or after '%'. Position
// is at the character; a paired partner is taken into the element. Returns
// the position of the element's last character.
const UINT8* LineEndText(const UINT8* Position, UINT32 Character, UINTN FormatBytes, UINT32 FormatMask,
                         Conversion& State) {
  const UINT32 next = ReadUnit(Position + FormatBytes, FormatBytes) & FormatMask;
  if (Character == '\n') {
    State.Text = Text8(kCrLf);
    if (next == '\r') {
      Position += FormatBytes;
    }
  } else if (next == '\n') {
    State.Text = Text8(kCrLf);
    Position += FormatBytes;
  } else {
    State.Text = Text8(kCr);
  }
  return Position;
}

// Numbers: 'd' (Decimal) and 'x', 'X', 'p'.
void NumberText(Conversion& State, UINT64 Argument, bool Decimal, CHAR8* DigitBuffer) {
  UINT64 value = State.Arg64 ? Argument : static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Argument)));
  State.Prefix = State.PlusSign ? '+' : (State.SpaceSign ? ' ' : '\0');

  UINTN radix = 16;
  if (Decimal) {
    radix = 10;
    if (State.Thousands) {
      State.ZeroFill = false;
      State.Precision = 1;
    }
    if (static_cast<INT64>(value) < 0) {
      State.Prefix = '-';
      value = 0 - value;  // magnitude; the most negative value stays 2^63
    }
  } else {
    State.Hexadecimal = true;
    State.Thousands = false;
    if (!State.Arg64) {
      value &= 0xFFFFFFFFu;
    }
  }

  CHAR8* mostSignificant = ValueToReversedDigits(DigitBuffer, value, radix);
  const UINT64 digits = static_cast<UINT64>(mostSignificant - DigitBuffer);
  UINT64 length = (value == 0 && State.Precision == 0) ? 0 : digits;

  if (State.Thousands && length != 0) {
    length += (length - 1) / 3;
    State.GroupPhase = static_cast<UINTN>((3 - digits % 3) % 3);
  }
  if (State.Prefix != 0) {
    ++length;
    if (State.Precision != UINT64_MAX) {
      ++State.Precision;
    }
  }
  if (State.ZeroFill && !State.LeftAlign && State.WidthGiven && !State.PrecisionGiven) {
    State.Precision = State.Width;
  }

  State.Text = ElementText{reinterpret_cast<const UINT8*>(mostSignificant), 1, true};
  State.IsNumber = true;
  State.NumberLength = length;
  State.ZeroPad = true;
}

// "01234567-89AB-CDEF-0123-456789ABCDEF" of the 16 GUID bytes, read byte by
// byte (no alignment).
void GuidText(const UINT8* Guid, CHAR8* DigitBuffer) {
  static_assert(sizeof(kGuidTextOrder) * 2 - 4 < DigitBufferSize, "the text and its NUL fit");
  CHAR8* out = DigitBuffer;
  for (const UINT8 index : kGuidTextOrder) {
    if (index == kGuidDash) {
      *out++ = '-';
      continue;
    }
    *out++ = kDigitTable[Guid[index] >> 4];
    *out++ = kDigitTable[Guid[index] & 0x0F];
  }
  *out = '\0';
}

// Month, day, year, hour and minute of an EFI_TIME record.
// NOLINTNEXTLINE(misc-no-recursion) // one level deep: the inner format has number conversions only
void TimeText(const UINT8* Time, CHAR8* DigitBuffer) {
  const UINT64 year = static_cast<UINT64>(Time[0]) | (static_cast<UINT64>(Time[1]) << 8);
  FormatTextVariadic(DigitBuffer, DigitBufferSize, 0, kTimeFormat, UINT64{Time[2]}, UINT64{Time[3]}, year,
                     UINT64{Time[4]}, UINT64{Time[5]});
}

// Reads the conversion after '%' (Position is at the '%') and takes its
// arguments. Returns the position of its conversion character; sets
// EndsFormat when the format ends inside the conversion, with the
// position then at that NUL.
// NOLINTNEXTLINE(misc-no-recursion) // one level deep: GUID, time and status texts format numbers only
const UINT8* ParseConversion(const UINT8* Position, UINTN FormatBytes, UINT32 FormatMask, va_list* Args,
                             Conversion& State, CHAR8* DigitBuffer, CHAR16* Single, bool& EndsFormat) {
  UINT32 character = 0;
  for (;;) {
    Position += FormatBytes;
    character = ReadUnit(Position, FormatBytes) & FormatMask;
    switch (character) {
      case ' ':
        State.SpaceSign = true;
        continue;
      case '+':
        State.PlusSign = true;
        continue;
      case '-':
        State.LeftAlign = true;
        continue;
      case ',':
        State.Thousands = true;
        continue;
      case '.':
        State.PrecisionGiven = true;
        continue;
      case '*': {
        const UINT64 value = va_arg(*Args, UINT64);
        if (State.PrecisionGiven) {
          State.Precision = value;
        } else {
          State.Width = value;
          State.WidthGiven = true;
        }
        continue;
      }
      case 'l':
      case 'L':
        State.Arg64 = true;
        continue;
      case '0':
        if (!State.PrecisionGiven) {
          State.ZeroFill = true;
        }
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        UINT64 number = 0;
        while (character >= '0' && character <= '9') {
          number = number * 10 + (character - '0');
          Position += FormatBytes;
          character = ReadUnit(Position, FormatBytes) & FormatMask;
        }
        Position -= FormatBytes;  // back to the last digit
        if (State.PrecisionGiven) {
          State.Precision = number;
        } else {
          State.Width = number;
          State.WidthGiven = true;
        }
        continue;
      }
      default:
        break;
    }
    break;
  }

  switch (character) {
    case 'p':
      State.PlusSign = false;
      State.SpaceSign = false;
      State.Arg64 = true;
      State.ZeroFill = true;
      NumberText(State, va_arg(*Args, UINT64), false, DigitBuffer);
      break;
    case 'X':
      State.ZeroFill = true;
      [[fallthrough]];
    case 'x':
      NumberText(State, va_arg(*Args, UINT64), false, DigitBuffer);
      break;
    case 'd':
      NumberText(State, va_arg(*Args, UINT64), true, DigitBuffer);
      break;
    case 'c':
      Single[0] = static_cast<CHAR16>(va_arg(*Args, UINT64) & 0xFFFF);
      Single[1] = 0;
      State.Text = Text16(Single);
      break;
    case 's':
    case 'S':
    case 'a': {
      const VOID* string = va_arg(*Args, const VOID*);
      if (string == nullptr) {
        State.Text = Text8(kNullStringText);
      } else if (character == 'a') {
        State.Text = Text8(static_cast<const CHAR8*>(string));
      } else {
        State.Text = Text16(static_cast<const CHAR16*>(string));
      }
      if (!State.PrecisionGiven) {
        State.Precision = 0;
      }
      break;
    }
    case 'g': {
      const UINT8* guid = static_cast<const UINT8*>(va_arg(*Args, const VOID*));
      if (guid == nullptr) {
        State.Text = Text8(kNullGuidText);
      } else {
        GuidText(guid, DigitBuffer);
        State.Text = Text8(DigitBuffer);
      }
      break;
    }
    case 't': {
      const UINT8* time = static_cast<const UINT8*>(va_arg(*Args, const VOID*));
      if (time == nullptr) {
        State.Text = Text8(kNullTimeText);
      } else {
        TimeText(time, DigitBuffer);
        State.Text = Text8(DigitBuffer);
      }
      break;
    }
    case 'r': {
      const EFI_STATUS status = va_arg(*Args, UINT64);
      const CHAR8* word = StatusText(status);
      if (word != nullptr) {
        State.Text = Text8(word);
      } else {
        FormatTextVariadic(DigitBuffer, DigitBufferSize, 0, kStatusValueFormat, UINT64{status});
        State.Text = Text8(DigitBuffer);
      }
      break;
    }
    case '\n':
    case '\r':
      Position = LineEndText(Position, character, FormatBytes, FormatMask, State);
      break;
    case 0:
      // The format ends inside the conversion: only the width fill.
      State.Precision = 0;
      State.Text = Text8(kEmpty);
      EndsFormat = true;
      break;
    default:
      Single[0] = static_cast<CHAR16>(character);
      Single[1] = 0;
      State.Text = Text16(Single);
      break;
  }
  return Position;
}

UINT8* EmitElement(UINT8* Position, const UINT8* End, UINTN BytesPerChar, const Conversion& State) {
  const UINT64 length = State.IsNumber
                            ? State.NumberLength
                            : BoundedTextLength(State.Text, State.PrecisionGiven ? State.Precision : UINT64_MAX);
  const UINT64 precision = State.Precision > length ? State.Precision : length;

  if (State.WidthGiven && !State.LeftAlign) {
    Position = FillCharacters(Position, End, PadCount(State.Width, precision), u' ', BytesPerChar);
  }
  if (State.ZeroPad) {
    if (State.Prefix != 0) {
      Position = PutCharacter(Position, End, static_cast<UINT8>(State.Prefix), BytesPerChar);
    }
    Position = FillCharacters(Position, End, PadCount(precision, length), u'0', BytesPerChar);
  } else {
    Position = FillCharacters(Position, End, PadCount(precision, length), u' ', BytesPerChar);
    if (State.Prefix != 0) {
      Position = PutCharacter(Position, End, static_cast<UINT8>(State.Prefix), BytesPerChar);
    }
  }

  // The prefix counts as the first character of a number's length; the
  // group separators are counted in it too.
  const bool groups = State.IsNumber && State.Thousands;
  const UINTN unitBytes = State.Text.UnitBytes;
  const UINT8* source = State.Text.Data;
  UINTN phase = State.GroupPhase;
  UINT64 index = State.Prefix != 0 ? 1 : 0;
  while (index < length && Position < End) {
    const UINT32 character = ReadUnit(source, unitBytes);
    if (State.Text.Reversed) {
      source -= unitBytes;
    } else {
      source += unitBytes;
    }
    Position = PutCharacter(Position, End, character, BytesPerChar);
    ++index;
    if (groups && ++phase == 3) {
      phase = 0;
      ++index;
      if (index < length) {
        Position = PutCharacter(Position, End, ',', BytesPerChar);
      }
    }
  }

  if (State.WidthGiven && State.LeftAlign) {
    Position = FillCharacters(Position, End, PadCount(State.Width, precision), u' ', BytesPerChar);
  }
  return Position;
}

}  // namespace

UINT8* FillCharacters(UINT8* Position, const UINT8* End, INTN Count, CHAR16 Character, UINTN BytesPerChar) {
  for (; Count > 0 && Position < End; --Count) {
    Position = PutCharacter(Position, End, Character, BytesPerChar);
  }
  return Position;
}

CHAR8* ValueToReversedDigits(CHAR8* DigitBuffer, UINT64 Value, UINTN Radix) {
  if (Radix < 2 || Radix > 16) {
    Radix = 10;  // no division by zero, no reading past the digit table
  }
  CHAR8* position = DigitBuffer;
  *position = '\0';
  do {
    const UINT64 quotient = Value / Radix;
    const UINT64 remainder = Value - quotient * Radix;
    *++position = kDigitTable[remainder];
    Value = quotient;
  } while (Value != 0);
  return position;
}

// NOLINTNEXTLINE(misc-no-recursion) // one level deep, through FormatTextVariadic for GUID, time and status texts
UINTN FormatText(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, va_list Args) {
  if (Buffer == nullptr || BufferSize == 0) {
    return 0;
  }

  const UINTN bytesPerChar = (Flags & PrintWideOutput) != 0 ? 2 : 1;
  UINT8* const start = static_cast<UINT8*>(Buffer);
  const UINT8* const end = start + (BufferSize - 1) * bytesPerChar;
  UINT8* position = start;

  const bool wideFormat = (Flags & PrintWideFormat) != 0;
  const UINTN formatBytes = wideFormat ? 2 : 1;
  const UINT32 formatMask = wideFormat ? 0xFFFF : 0xFF;
  // A missing format prints as an empty one.
  const UINT8* format = Format != nullptr ? static_cast<const UINT8*>(Format) : reinterpret_cast<const UINT8*>(u"");

  va_list args;
  va_copy(args, Args);
  CHAR8 digitBuffer[DigitBufferSize];
  CHAR16 single[2] = {};

  UINT32 character = ReadUnit(format, formatBytes) & formatMask;
  while (character != 0 && position < end) {
    if (character != '%' && character != '\n' && character != '\r') {
      // A plain character is an element of its own with the fresh state:
      // no width, precision 1, so it is just that character.
      position = PutCharacter(position, end, character, bytesPerChar);
      format += formatBytes;
      character = ReadUnit(format, formatBytes) & formatMask;
      continue;
    }
    Conversion state;
    bool endsFormat = false;
    if (character == '%') {
      format = ParseConversion(format, formatBytes, formatMask, &args, state, digitBuffer, single, endsFormat);
    } else {
      format = LineEndText(format, character, formatBytes, formatMask, state);
    }
    position = EmitElement(position, end, bytesPerChar, state);
    if (endsFormat) {
      break;  // the format's NUL was part of the element
    }
    format += formatBytes;
    character = ReadUnit(format, formatBytes) & formatMask;
  }
  va_end(args);

  position[0] = 0;
  if (bytesPerChar == 2) {
    position[1] = 0;
  }
  return static_cast<UINTN>(position - start) / bytesPerChar;
}

// NOLINTNEXTLINE(misc-no-recursion,cert-dcl50-cpp) // the engine's C variadic contract; one level deep
UINTN FormatTextVariadic(VOID* Buffer, UINTN BufferSize, UINTN Flags, const VOID* Format, ...) {
  va_list args;
  va_start(args, Format);
  const UINTN count = FormatText(Buffer, BufferSize, Flags, Format, args);
  va_end(args);
  return count;
}

UINTN FormatWideList(CHAR16* Buffer, UINTN BufferSizeBytes, const CHAR16* Format, va_list Args) {
  return FormatText(Buffer, BufferSizeBytes / 2, PrintWideOutput | PrintWideFormat, Format, Args);
}
