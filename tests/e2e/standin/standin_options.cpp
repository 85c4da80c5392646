#include "tests/e2e/standin/standin_options.h"

#include "efi/efi_status.h"
#include "print/console_print.h"

namespace {

constexpr UINTN kMaxWordChars = 64;

BOOLEAN IsBlank(CHAR16 c) { return c == u' ' || c == u'\t'; }

// Word is not terminated, so Length bounds it. A match needs equal lengths: Word "loaded" against
// Text "load" stops at Text's end with i = 4, not 6, so a prefix never matches.
BOOLEAN WordIs(const CHAR16* Word, UINTN Length, const char* Text) {
  UINTN i = 0;
  for (; i < Length && Text[i] != '\0'; ++i) {
    if (Word[i] != static_cast<CHAR16>(Text[i])) return FALSE;
  }
  return i == Length && Text[i] == '\0';
}

// Decimal, or hexadecimal after "0x"; FALSE for anything else or overflow.
BOOLEAN ParseNumber(const CHAR16* Text, UINTN Length, UINT64 Limit, UINT64* Value) {
  UINT64 radix = 10;
  // The test uses Length > 2, so a bare "0x" stays decimal and fails on 'x'.
  if (Length > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    radix = 16;
    Text += 2;
    Length -= 2;
  }
  if (Length == 0) return FALSE;
  UINT64 value = 0;
  for (UINTN i = 0; i < Length; ++i) {
    const CHAR16 c = Text[i];
    UINT64 digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (radix == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (radix == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return FALSE;
    }
    // This checks for overflow before multiplying, since value*radix+digit stays within Limit when
    // value <= (Limit-digit)/radix. With limit 0xFF, "255" passes because 25 <= (255-5)/10 = 25,
    // while "256" fails because 25 > (255-6)/10 = 24.
    if (digit >= radix || value > (Limit - digit) / radix) return FALSE;
    value = value * radix + digit;
  }
  *Value = value;
  return TRUE;
}

// The word sits inside the command line with no terminator, so at most 64 characters are copied
// into a terminated buffer. A longer word prints cut short.
EFI_STATUS Refuse(const CHAR16* Word, UINTN Length, const CHAR16* Why) {
  CHAR16 copy[kMaxWordChars + 1];
  const UINTN n = Length < kMaxWordChars ? Length : kMaxWordChars;
  for (UINTN i = 0; i < n; ++i) copy[i] = Word[i];
  copy[n] = 0;
  ConsolePrint(u"StandIn: option '%s': %s\n", copy, Why);
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS ApplyWord(const CHAR16* Word, UINTN Length, StandInOptions* Options) {
  UINTN equals = 0;
  while (equals < Length && Word[equals] != u'=') ++equals;
  // equals ends up as the key's length. A word without '=' is refused here.
  if (equals == Length) return Refuse(Word, Length, u"expected key=value");
  const CHAR16* value = Word + equals + 1;
  // The value may be empty, as in "soc=", and every branch below refuses an empty value.
  const UINTN valueLength = Length - equals - 1;
  UINT64 number = 0;

  const BOOLEAN load = WordIs(Word, equals, "load");
  if (load || WordIs(Word, equals, "loaded")) {
    UINTN* count = load ? &Options->ImageCount : &Options->LookupCount;
    if (*count == kMaxImagesToLoad) return Refuse(Word, Length, u"too many images");
    // A slot holds 40 characters including the terminator, so a name may be at most 39 characters
    // long.
    if (valueLength == 0 || valueLength >= kMaxImageNameChars) return Refuse(Word, Length, u"bad file name");
    // The count goes up only after both checks have passed.
    CHAR16* name = load ? Options->Images[(*count)++] : Options->Lookups[(*count)++];
    for (UINTN i = 0; i < valueLength; ++i) name[i] = value[i];
    name[valueLength] = 0;
    return EFI_SUCCESS;
  }
  if (WordIs(Word, equals, "setup")) {
    if (!WordIs(value, valueLength, "none")) return Refuse(Word, Length, u"only setup=none is known");
    Options->WriteSetup = FALSE;
    return EFI_SUCCESS;
  }
  if (WordIs(Word, equals, "console")) {
    if (WordIs(value, valueLength, "given")) {
      Options->KeepGivenConsole = TRUE;
    } else if (WordIs(value, valueLength, "firmware")) {
      Options->KeepGivenConsole = FALSE;
    } else {
      return Refuse(Word, Length, u"expected firmware or given");
    }
    return EFI_SUCCESS;
  }
  if (WordIs(Word, equals, "pmic")) {
    if (!WordIs(value, valueLength, "call")) return Refuse(Word, Length, u"only pmic=call is known");
    Options->CallPmic = TRUE;
    return EFI_SUCCESS;
  }
  if (WordIs(Word, equals, "tsc")) {
    if (WordIs(value, valueLength, "none")) {
      Options->PublishTscTable = FALSE;
      return EFI_SUCCESS;
    }
    // tsc=0 is refused; any other number that fits in UINT64 is taken.
    if (!ParseNumber(value, valueLength, ~UINT64{0}, &number) || number == 0) {
      return Refuse(Word, Length, u"expected none or a frequency in Hz");
    }
    Options->TscHz = number;
    return EFI_SUCCESS;
  }

  struct NumericKey {
    const char* Key;
    UINT64 Limit;
  };
  // The switch below goes by index k, so the order of these entries matters. Entry 5 (board) falls
  // to default, which also turns on GiveBoardRecord.
  static constexpr NumericKey kKeys[] = {
      {"enable", 0xFF}, {"limit", 0xFF}, {"soc", 0xFFFF}, {"charger", 3}, {"rise", 1000}, {"board", 0xFF},
  };
  for (UINTN k = 0; k < sizeof(kKeys) / sizeof(kKeys[0]); ++k) {
    if (!WordIs(Word, equals, kKeys[k].Key)) continue;
    if (!ParseNumber(value, valueLength, kKeys[k].Limit, &number)) {
      return Refuse(Word, Length, u"number missing or out of range");
    }
    switch (k) {
      case 0: Options->GateEnable = static_cast<UINT8>(number); break;
      case 1: Options->ChargeLimit = static_cast<UINT8>(number); break;
      case 2: Options->Charge = static_cast<UINT16>(number); break;
      case 3: Options->ChargerStatus = static_cast<UINT8>(number); break;
      case 4: Options->RisePerSecond = static_cast<UINT32>(number); break;
      default:
        Options->GiveBoardRecord = TRUE;
        Options->BoardType = static_cast<UINT8>(number);
        break;
    }
    return EFI_SUCCESS;
  }
  return Refuse(Word, Length, u"unknown key (known: enable limit soc charger rise board pmic setup tsc console load loaded)");
}

}  // namespace

EFI_STATUS ParseStandInOptions(const CHAR16* CommandLine, UINTN CommandLineBytes, StandInOptions* Options) {
  *Options = StandInOptions{};
  Options->WriteSetup = TRUE;
  Options->PublishTscTable = TRUE;
  // With no command line, only the two TRUE defaults above hold: Setup is written, the TSC table
  // is published and no image is loaded.
  if (CommandLine == nullptr) return EFI_SUCCESS;

  // The UEFI shell passes the whole command line, the program's name first;
  // other loaders (U-Boot's bootefi) pass only the words. A first word
  // without '=' is the program's name.
  const UINTN chars = CommandLineBytes / sizeof(CHAR16);
  UINTN i = 0;
  BOOLEAN first = TRUE;
  // Any odd trailing byte is dropped by the division above. Scanning stops at the end or at a NUL,
  // whichever comes first.
  while (i < chars && CommandLine[i] != 0) {
    while (i < chars && IsBlank(CommandLine[i])) ++i;
    const UINTN start = i;
    BOOLEAN hasEquals = FALSE;
    while (i < chars && CommandLine[i] != 0 && !IsBlank(CommandLine[i])) {
      if (CommandLine[i] == u'=') hasEquals = TRUE;
      ++i;
    }
    // i equals start only when blanks run up to a NUL or the end of the line, so this ends the
    // scan.
    if (i == start) break;
    const BOOLEAN programName = first && !hasEquals;
    first = FALSE;
    if (programName) continue;
    const EFI_STATUS status = ApplyWord(CommandLine + start, i - start, Options);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
