// Format engine: every conversion with 8-bit and UTF-16 on either side,
// truncation at every buffer size, and the helpers it is built from.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "efi/efi_status.h"
#include "print/format_text.h"
#include "print/status_text.h"

namespace {

// One argument slot of a table row: a 64-bit number or a pointer.
struct Arg {
  // IsPointer tells which of Value or Pointer the slot carries; the other field is unused.
  bool IsPointer;
  UINT64 Value;
  const void* Pointer;
};
Arg N(UINT64 value) { return Arg{false, value, nullptr}; }
// Stores the two's-complement bits, so S(-1) is 0xFFFFFFFFFFFFFFFF and a 32-bit conversion sees
// its low half.
Arg S(INT64 value) { return Arg{false, static_cast<UINT64>(value), nullptr}; }
Arg P(const void* pointer) { return Arg{true, 0, pointer}; }

// Output and format widths of one run.
struct Mode {
  bool WideOutput;
  bool WideFormat;
};
// Each table run is repeated in all four combinations of format width and output width.
constexpr Mode kAllModes[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string ModeName(Mode mode) {
  return std::string(mode.WideOutput ? "out16" : "out8") + "/" + (mode.WideFormat ? "fmt16" : "fmt8");
}

struct Result {
  std::u16string Text;  // up to the terminator, 8-bit output widened
  UINTN Count;
};

// Bytes around the output area that must stay untouched.
constexpr size_t kGuard = 16;
constexpr UINT8 kGuardByte = 0xA5;

// The output starts at an odd address, so 16-bit output is never aligned.
class GuardedBuffer {
 public:
  // The storage is one pad byte, a front guard, the area and a back guard, all filled with
  // kGuardByte. For 8 characters of 2 bytes each, that is 1+16+16+16 = 49 bytes.
  GuardedBuffer(size_t chars, size_t bytesPerChar)
      : bytes_(chars * bytesPerChar), storage_(1 + kGuard + bytes_ + kGuard, kGuardByte) {}
  UINT8* Data() { return storage_.data() + 1 + kGuard; }
  size_t Bytes() const { return bytes_; }
  // Guards intact, and nothing written at or past Limit bytes of the area.
  bool UntouchedFrom(size_t limit) const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      const bool inArea = i >= 1 + kGuard + limit && i < 1 + kGuard + bytes_;
      const bool inGuard = i < 1 + kGuard || i >= 1 + kGuard + bytes_;
      if ((inArea || inGuard) && storage_[i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }

 private:
  // bytes_ must be declared before storage_, because storage_'s initializer reads bytes_ and
  // members are built in declaration order.
  size_t bytes_;
  std::vector<UINT8> storage_;
};

// Format text of a run: the test's ASCII format, or the same widened.
struct FormatHolder {
  std::string Narrow;
  std::u16string Wide;
  const void* Get(bool wide) const { return wide ? static_cast<const void*>(Wide.c_str()) : Narrow.c_str(); }
};
// Each byte is widened through unsigned char, so a byte above 0x7F becomes 0x00XX rather than a
// sign-extended value.
FormatHolder MakeFormat(const std::string& format) {
  FormatHolder holder{format, {}};
  for (unsigned char c : format) holder.Wide.push_back(c);
  return holder;
}

std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  return wide;
}

// Reads exactly chars units, not up to a terminator. A 16-bit unit is put together from two bytes,
// low byte first, because the data is unaligned.
std::u16string ReadOutput(const UINT8* data, size_t chars, size_t bytesPerChar) {
  std::u16string text;
  for (size_t i = 0; i < chars; ++i) {
    const UINT8* p = data + i * bytesPerChar;
    text.push_back(bytesPerChar == 2 ? static_cast<char16_t>(p[0] | (p[1] << 8)) : p[0]);
  }
  return text;
}

// Formats into a guarded buffer of BufferChars characters and checks
// the invariants of every call: a terminator right after the counted text,
// nothing written past it, guards untouched.
template <typename... Slots>
Result FormatInto(Mode mode, const void* format, size_t bufferChars, Slots... slots) {
  const size_t bytesPerChar = mode.WideOutput ? 2 : 1;
  GuardedBuffer buffer(bufferChars, bytesPerChar);
  const UINTN flags = (mode.WideOutput ? PrintWideOutput : 0) | (mode.WideFormat ? PrintWideFormat : 0);
  // With a buffer of 0 characters, ReadOutput still runs but reads nothing, because count must be
  // 0.
  const UINTN count = FormatTextVariadic(buffer.Data(), bufferChars, flags, format, slots...);
  Result result{ReadOutput(buffer.Data(), count, bytesPerChar), count};
  if (bufferChars == 0) {
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(buffer.UntouchedFrom(0)) << "size 0 must write nothing";
    return result;
  }
  EXPECT_LT(count, bufferChars);
  const UINT8* terminator = buffer.Data() + count * bytesPerChar;
  EXPECT_EQ(terminator[0], 0);
  if (bytesPerChar == 2) {
    EXPECT_EQ(terminator[1], 0);
  }
  // Example: count 3 with 16-bit output may write bytes 0 to 7 (text plus terminator), and every
  // byte from 8 onward must be unchanged.
  EXPECT_TRUE(buffer.UntouchedFrom((count + 1) * bytesPerChar)) << "write past the terminator";
  return result;
}

// Calls Run with the row's arguments as real 64-bit numbers and pointers.
template <typename... Done>
Result Dispatch(Mode mode, const void* format, size_t bufferChars, const std::vector<Arg>& args, size_t next,
                Done... done) {
  // Turns the run-time argument list into a compile-time pack, passing each slot as a full UINT64
  // or a const void*. The cut-off at four arguments ends the template recursion, which would
  // otherwise never stop instantiating. Rows use at most three arguments.
  if constexpr (sizeof...(Done) >= 4) {
    return FormatInto(mode, format, bufferChars, done...);
  } else {
    if (next == args.size()) return FormatInto(mode, format, bufferChars, done...);
    if (args[next].IsPointer) return Dispatch(mode, format, bufferChars, args, next + 1, done..., args[next].Pointer);
    return Dispatch(mode, format, bufferChars, args, next + 1, done..., args[next].Value);
  }
}

// 256 characters is room enough for every table row, so the default size never truncates.
Result Format(Mode mode, const std::string& format, const std::vector<Arg>& args, size_t bufferChars = 256) {
  const FormatHolder holder = MakeFormat(format);
  return Dispatch(mode, holder.Get(mode.WideFormat), bufferChars, args, 0);
}

// GUID 01234567-89AB-CDEF-0123-456789ABCDEF, one byte off alignment.
struct UnalignedGuid {
  // The leading pad byte puts Bytes one byte past the structure's alignment.
  UINT8 Pad = 0;
  UINT8 Bytes[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
};
const UnalignedGuid kGuid;

// 2024-03-07 09:05:59, one byte off alignment.
struct UnalignedTime {
  UINT8 Pad = 0;
  UINT8 Bytes[16] = {0xE8, 0x07, 3, 7, 9, 5, 59, 0, 0x15, 0xCD, 0x5B, 0x07, 0x3C, 0x00, 1, 0};
};
const UnalignedTime kTime;

// Arrays with static storage, so the pointers in the tables stay valid while the tests run.
const char16_t kWideAbcdef[] = u"abcdef";
const char16_t kWideAbc[] = u"abc";
const char16_t kWideAb[] = u"ab";
const char16_t kWideEmpty[] = u"";
const char kNarrowHello[] = "hello";

struct Case {
  const char* Format;
  std::vector<Arg> Args;
  const char* Expected;
};

// Each row must give the same text in all four width modes and at every buffer size. A plain %d
// reads the low 32 bits, so 0x00000001FFFFFFFF prints -1. An unknown %r status prints its low 32
// bits as eight hex digits, so EfiError(0x100000001) gives "00000001". With the ',' flag the zero
// fill in "%,08d" is dropped and spaces are used instead.
const Case kCases[] = {
    // Plain text and line ends.
    {"abc", {}, "abc"},
    {"", {}, ""},
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"\r", {}, "\r"},
    {"\n\n", {}, "\r\n\r\n"},
    {"\r\r", {}, "\r\r"},
    {"\n\r\n", {}, "\r\n\r\n"},
    {"%\n", {}, "\r\n"},
    {"%\n\rx", {}, "\r\nx"},
    {"%\r\nx", {}, "\r\nx"},
    {"%\rx", {}, "\rx"},
    {"%4\n", {}, "  \r\n"},

    // Signed decimal; 32-bit arguments take the low half of the slot.
    {"%d", {N(0)}, "0"},
    {"%d", {S(-42)}, "-42"},
    {"%d", {N(0x80000000)}, "-2147483648"},
    {"%d", {N(0x7FFFFFFF)}, "2147483647"},
    {"%d", {N(0xFFFFFFFF00000005)}, "5"},
    {"%d", {N(0x00000001FFFFFFFF)}, "-1"},
    {"%ld", {N(0x8000000000000000)}, "-9223372036854775808"},
    {"%Ld", {N(0x7FFFFFFFFFFFFFFF)}, "9223372036854775807"},
    {"%ld", {N(0xFFFFFFFFFFFFFFFF)}, "-1"},
    {"%ld", {N(0x100000000)}, "4294967296"},
    {"Limit is %d. Current Battery Charge is %d.", {N(15), N(7)}, "Limit is 15. Current Battery Charge is 7."},

    // Hexadecimal: upper case, 32-bit arguments unsigned.
    {"%x", {S(-1)}, "FFFFFFFF"},
    {"%lx", {S(-1)}, "FFFFFFFFFFFFFFFF"},
    {"%x", {N(0x123456789ABCDEF0)}, "9ABCDEF0"},
    {"%lx", {N(0x123456789ABCDEF0)}, "123456789ABCDEF0"},
    {"%x", {N(0xabcdef)}, "ABCDEF"},
    {"%X", {N(255)}, "FF"},
    {"%8X", {N(255)}, "000000FF"},
    {"%8x", {N(255)}, "      FF"},
    {"%-8X|", {N(255)}, "FF      |"},
    {"%08x", {N(255)}, "000000FF"},
    {"%x", {N(0)}, "0"},
    {"%lX", {N(0)}, "0"},

    // Pointers: 64-bit, upper case, no sign.
    {"%p", {N(0x1234)}, "1234"},
    {"%+ p", {N(0x1234)}, "1234"},
    {"%16p", {N(0xABC)}, "0000000000000ABC"},
    {"%p", {N(0xFFFFFFFF00000000)}, "FFFFFFFF00000000"},

    // Thousands separators.
    {"%,d", {N(1234567)}, "1,234,567"},
    {"%,d", {S(-1234)}, "-1,234"},
    {"%,d", {N(0)}, "0"},
    {"%,d", {N(123)}, "123"},
    {"%,d", {N(1000)}, "1,000"},
    {"%,d", {N(123456)}, "123,456"},
    {"%,d", {S(-123456)}, "-123,456"},
    {"%+,d", {N(1000)}, "+1,000"},
    {"%,ld", {N(0x8000000000000000)}, "-9,223,372,036,854,775,808"},
    {"%,x", {N(0x123456)}, "123456"},
    {"%,08d", {N(5)}, "       5"},
    {"%,10d|", {N(1234567)}, " 1,234,567|"},
    {"%-,10d|", {N(1234567)}, "1,234,567 |"},
    {"%,.6d", {N(42)}, "42"},

    // Width, precision, signs and zero fill.
    {"%5d", {S(-42)}, "  -42"},
    {"%05d", {S(-42)}, "-0042"},
    {"%-05d|", {S(-42)}, "-42  |"},
    {"%+d", {N(5)}, "+5"},
    {"% d", {N(5)}, " 5"},
    {"%+ d", {N(5)}, "+5"},
    {"% d", {S(-5)}, "-5"},
    {"%+x", {N(255)}, "+FF"},
    {"%.5d", {S(-42)}, "-00042"},
    {"%8.5d", {S(-42)}, "  -00042"},
    {"%.05d", {N(42)}, "00042"},
    {"%08.3d", {N(7)}, "     007"},
    {"%+05d", {N(7)}, "+0007"},
    {"%2d", {N(12345)}, "12345"},
    {".%d.", {N(7)}, ".7."},
    {"%.d", {N(0)}, "0"},
    {"%.0d", {N(0)}, ""},
    {"%.0x", {N(0)}, ""},
    {"%5.0d|", {N(0)}, "     |"},
    {"%+.0d", {N(0)}, "+"},
    {"%.0d", {N(3)}, "3"},

    // Width and precision from the argument list (64-bit slots).
    {"%*d", {N(5), N(42)}, "   42"},
    {"%.*d", {N(4), N(7)}, "0007"},
    {"%-*d|", {N(4), N(7)}, "7   |"},
    {"%*.*d", {N(6), N(3), N(7)}, "   007"},
    {"%0*d", {N(4), N(7)}, "0007"},

    // Characters.
    {"%c", {N('A')}, "A"},
    {"%c", {N(0)}, " "},
    {"%3c", {N('A')}, "  A"},
    {"%-3c|", {N('A')}, "A  |"},
    {"%c", {N(0xFFFF0042)}, "B"},

    // Strings of both widths.
    {"%s", {P(kWideAbc)}, "abc"},
    {"%S", {P(kWideAbc)}, "abc"},
    {"%s", {P(kWideEmpty)}, ""},
    {"%a", {P(kNarrowHello)}, "hello"},
    {"%.2a", {P(kNarrowHello)}, "he"},
    {"%.3s", {P(kWideAbcdef)}, "abc"},
    {"%.6s", {P(kWideAbc)}, "   abc"},
    {"%-5s|", {P(kWideAb)}, "ab   |"},
    {"%5s", {P(kWideAb)}, "   ab"},
    {"%05s", {P(kWideAb)}, "   ab"},
    {"%+s", {P(kWideAb)}, "ab"},
    {"%.0s|", {P(kWideAb)}, "|"},
    {"%s", {P(nullptr)}, "<null string>"},
    {"%a", {P(nullptr)}, "<null string>"},
    {"%.4s", {P(nullptr)}, "<nul"},
    {"%g", {P(nullptr)}, "<null guid>"},
    {"%t", {P(nullptr)}, "<null time>"},

    // Firmware types.
    {"%g", {P(kGuid.Bytes)}, "01234567-89AB-CDEF-0123-456789ABCDEF"},
    {"[%40g]", {P(kGuid.Bytes)}, "[    01234567-89AB-CDEF-0123-456789ABCDEF]"},
    {"%t", {P(kTime.Bytes)}, "03/07/2024  09:05"},
    {"%r", {N(EFI_SUCCESS)}, "Success"},
    {"%r", {N(EFI_NOT_FOUND)}, "Not Found"},
    {"%r", {N(EFI_WARN_STALE_DATA)}, "Warning Stale Data"},
    {"%r", {N(EFI_LOAD_ERROR)}, "Load Error"},
    {"%r", {N(EfiError(29))}, "Reserved (29)"},
    {"%r", {N(EFI_COMPROMISED_DATA)}, "Compromised Data"},
    {"%r", {N(EfiError(34))}, "00000022"},
    {"%r", {N(6)}, "00000006"},
    {"%r", {N(EfiError(0))}, "00000000"},
    {"%r", {N(EfiError(0x100000001))}, "00000001"},
    {"%12r|", {N(EFI_ABORTED)}, "     Aborted|"},
    {"Status: %r\n", {N(EFI_DEVICE_ERROR)}, "Status: Device Error\r\n"},

    // Characters that are no conversion, and a format ending inside one.
    {"%%", {}, "%"},
    {"%5%", {}, "    %"},
    {"%u", {}, "u"},
    {"%i", {}, "i"},
    {"%n", {}, "n"},
    {"100%", {}, "100"},
    {"ab%5", {}, "ab     "},
    {"ab%-3", {}, "ab   "},
    {"%ld%%", {N(50)}, "50%"},
};

// The ',' flag for every digit count from 1 to 7: separators go between
// groups of three and never before or after the digits, and the width
// counts each one, on either side of the text. A given precision is
// overridden (zero fill too), so it pads nothing.
struct GroupedRow {
  INT64 Value;
  const char* Plain;        // %,d
  const char* Right;        // %,12d|
  const char* Left;         // %-,12d|
  const char* Negative;     // %,12d| of the value's negative
  const char* PlusPrecise;  // %+,12.9d|
};
// Example: 1234567 grouped is "1,234,567", 9 characters, so width 12 adds 3 spaces. With '+' and
// precision 9 it is "+1,234,567", 10 characters, padded with 2 spaces.
const GroupedRow kGroupedRows[] = {
    {1, "1", "           1|", "1           |", "          -1|", "          +1|"},
    {12, "12", "          12|", "12          |", "         -12|", "         +12|"},
    {123, "123", "         123|", "123         |", "        -123|", "        +123|"},
    {1234, "1,234", "       1,234|", "1,234       |", "      -1,234|", "      +1,234|"},
    {12345, "12,345", "      12,345|", "12,345      |", "     -12,345|", "     +12,345|"},
    {123456, "123,456", "     123,456|", "123,456     |", "    -123,456|", "    +123,456|"},
    {1234567, "1,234,567", "   1,234,567|", "1,234,567   |", "  -1,234,567|", "  +1,234,567|"},
};

// "%,012d|" and "%,12.9d|" must match Right, so with ',' neither zero fill nor precision adds
// digits. "%,*d|" takes the width 12 from the first slot.
TEST(FormatText, ThousandsSeparatorsForEveryDigitCountWithWidthAndPrecision) {
  for (const GroupedRow& row : kGroupedRows) {
    const std::vector<Case> cases = {
        {"%,d", {S(row.Value)}, row.Plain},
        {"%,ld", {S(row.Value)}, row.Plain},
        {"%,12d|", {S(row.Value)}, row.Right},
        {"%,012d|", {S(row.Value)}, row.Right},
        {"%,12.9d|", {S(row.Value)}, row.Right},
        {"%,*d|", {N(12), S(row.Value)}, row.Right},
        {"%-,12d|", {S(row.Value)}, row.Left},
        {"%,12d|", {S(-row.Value)}, row.Negative},
        {"%+,12.9d|", {S(row.Value)}, row.PlusPrecise},
    };
    for (const Case& c : cases) {
      for (Mode mode : kAllModes) {
        SCOPED_TRACE(std::string("format \"") + c.Format + "\" of " + std::to_string(row.Value) + " " +
                     ModeName(mode));
        const Result result = Format(mode, c.Format, c.Args);
        EXPECT_EQ(result.Text, Widen(c.Expected));
      }
    }
  }
}

TEST(FormatText, ConversionTableInEveryWidthCombination) {
  for (const Case& row : kCases) {
    for (Mode mode : kAllModes) {
      SCOPED_TRACE(std::string("format \"") + row.Format + "\" " + ModeName(mode));
      const Result result = Format(mode, row.Format, row.Args);
      EXPECT_EQ(result.Text, Widen(row.Expected));
      // The count must equal the ASCII length of the expected text, in characters for both output
      // widths.
      EXPECT_EQ(result.Count, std::char_traits<char>::length(row.Expected));
    }
  }
}

// A small buffer keeps exactly the head of the full text, whatever element
// it cuts into, and always ends it with a terminator.
TEST(FormatText, EveryBufferSizeKeepsTheHeadOfTheText) {
  for (const Case& row : kCases) {
    const std::u16string full = Widen(row.Expected);
    for (Mode mode : kAllModes) {
      // The sizes run from 0 to two past the text length. This covers a cut after every character
      // and sizes with room to spare.
      for (size_t size = 0; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(std::string("format \"") + row.Format + "\" " + ModeName(mode) + " size " +
                     std::to_string(size));
        const Result result = Format(mode, row.Format, row.Args, size);
        // Example: "1,234" with size 3 keeps "1,", because one place always goes to the
        // terminator.
        const size_t kept = size == 0 ? 0 : std::min(size - 1, full.size());
        EXPECT_EQ(result.Text, full.substr(0, kept));
        EXPECT_EQ(result.Count, kept);
      }
    }
  }
}

// A null buffer yields 0 even when it claims room for 100 characters, in both the narrow and the
// wide mode.
TEST(FormatText, NullBufferWritesNothingAndReturnsZero) {
  EXPECT_EQ(FormatTextVariadic(nullptr, 100, 0, "abc"), 0u);
  EXPECT_EQ(FormatTextVariadic(nullptr, 100, PrintWideOutput | PrintWideFormat, u"abc"), 0u);
}

TEST(FormatText, NullFormatGivesAnEmptyText) {
  for (Mode mode : kAllModes) {
    SCOPED_TRACE(ModeName(mode));
    // FormatInto still checks a terminator at place 0 and an unchanged area after it.
    const Result result = FormatInto(mode, nullptr, 8);
    EXPECT_EQ(result.Count, 0u);
  }
}

TEST(FormatText, FlagBitsOtherThanTheTwoWidthsAreIgnored) {
  char out[16];
  // Every flag bit is set except the two width bits, so the run is 8-bit format to 8-bit output.
  // "x42y" is 4 characters.
  EXPECT_EQ(FormatTextVariadic(out, sizeof(out), ~(PrintWideOutput | PrintWideFormat), "x%dy", UINT64{42}), 4u);
  EXPECT_STREQ(out, "x42y");
}

// Characters beyond 8 bits: kept whole on 16-bit output, low byte on 8-bit
// output; 8-bit characters above 0x7F widen with a zero high byte.
TEST(FormatText, CharacterWidthConversion) {
  const char16_t wideString[] = {u'a', 0x263A, 0x0141, 0};
  const char highNarrow[] = "\xE9\xFF";
  struct WideCase {
    const char* Name;
    Mode Widths;
    const void* Format;
    std::vector<Arg> Args;
    std::u16string Expected;
  };
  // On 8-bit output only the low byte is kept: 0x263A becomes 0x3A and 0x0141 becomes 0x41.
  const WideCase cases[] = {
      {"%s to 8-bit", {false, false}, "%s", {P(wideString)}, std::u16string{u'a', 0x3A, 0x41}},
      {"%s to 16-bit", {true, false}, "%s", {P(wideString)}, std::u16string{u'a', 0x263A, 0x0141}},
      {"%c to 8-bit", {false, false}, "%c", {N(0x263A)}, std::u16string{0x3A}},
      {"%c to 16-bit", {true, false}, "%c", {N(0x263A)}, std::u16string{0x263A}},
      {"%a above 0x7F to 16-bit", {true, false}, "%a", {P(highNarrow)}, std::u16string{0x00E9, 0x00FF}},
      {"8-bit format above 0x7F to 16-bit", {true, false}, highNarrow, {}, std::u16string{0x00E9, 0x00FF}},
      {"16-bit format to 16-bit", {true, true}, u"\u263A=%d", {N(1)}, std::u16string{0x263A, u'=', u'1'}},
      {"16-bit format to 8-bit", {false, true}, u"\u263A=%d", {N(1)}, std::u16string{0x3A, u'=', u'1'}},
      // 0x0125 and 0x010A share their low byte with '%' and line feed but
      // are characters of their own in a 16-bit format.
      {"0x0125 is no percent", {true, true}, u"\u0125d", {}, std::u16string{0x0125, u'd'}},
      {"0x010A is no line feed", {true, true}, u"\u010A", {}, std::u16string{0x010A}},
      {"%% then 0x0164 is no 'd'", {true, true}, u"%\u0164", {}, std::u16string{0x0164}},
  };
  for (const WideCase& row : cases) {
    SCOPED_TRACE(row.Name);
    // Dispatch is called directly because Format accepts only an ASCII std::string, and these
    // formats are raw 16-bit or high-byte text.
    const Result result = Dispatch(row.Widths, row.Format, 32, row.Args, 0);
    EXPECT_EQ(result.Text, row.Expected);
    EXPECT_EQ(result.Count, row.Expected.size());
  }
}

// The precision bounds how far a string argument is read: an unterminated
// string is safe with a precision (AddressSanitizer watches the heap block).
TEST(FormatText, PrecisionStopsReadingAtTheLimit) {
  std::vector<char16_t> unterminated{u'x', u'y', u'z'};
  // The vector holds exactly three units with no terminator, so reading a fourth would leave the
  // heap block.
  const Result wide = FormatInto({false, false}, "%.3s", 16, static_cast<const void*>(unterminated.data()));
  EXPECT_EQ(wide.Text, u"xyz");
  std::vector<char> narrow{'p', 'q'};
  const Result eight = FormatInto({false, false}, "%.2a", 16, static_cast<const void*>(narrow.data()));
  EXPECT_EQ(eight.Text, u"pq");
}

// Huge widths or precisions never run past the buffer.
TEST(FormatText, HugeWidthsFillOnlyTheBuffer) {
  struct HugeCase {
    const char* Format;
    std::vector<Arg> Args;
  };
  // A buffer of 10 holds at most 9 characters, and every case must fill all of them. The last
  // width has 20 digits, more than a 64-bit value holds.
  const HugeCase cases[] = {
      {"%*d", {N(UINT64_MAX), N(1)}},
      {"%-*d", {N(UINT64_MAX), N(1)}},
      {"%.*d", {N(UINT64_MAX), N(1)}},
      {"%+.*d", {N(UINT64_MAX), N(1)}},
      {"%*.*d", {N(0x8000000000000001), N(3), N(1)}},
      {"%99999999999999999999d", {N(1)}},
  };
  for (const HugeCase& row : cases) {
    for (Mode mode : kAllModes) {
      SCOPED_TRACE(std::string(row.Format) + " " + ModeName(mode));
      const Result result = Format(mode, row.Format, row.Args, 10);
      EXPECT_EQ(result.Count, 9u);
    }
  }
}

// Through the UTF-16 front end the size counts bytes; an odd byte is dropped.
UINTN WideList(CHAR16* buffer, UINTN bytes, const CHAR16* format, ...) {
  va_list args;
  va_start(args, format);
  const UINTN count = FormatWideList(buffer, bytes, format, args);
  va_end(args);
  return count;
}

TEST(FormatWideList, SizeInBytesIsHalvedAndOddByteDropped) {
  struct SizeCase {
    UINTN Bytes;
    UINTN Expected;
  };
  // "12=ab" has 5 characters. 7 bytes give 3 units, so "12" fits with its terminator. 8 bytes give
  // 4 units and "12=". 2 or 3 bytes give one unit, just the terminator, and 0 or 1 byte gives no
  // unit at all.
  const SizeCase cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {7, 2}, {8, 3}, {64, 5}};
  for (const SizeCase& row : cases) {
    SCOPED_TRACE(row.Bytes);
    // 64 one-byte characters make a 64-byte area at an odd address, which the CHAR16 pointer below
    // then covers.
    GuardedBuffer buffer(64, 1);
    CHAR16* out = reinterpret_cast<CHAR16*>(buffer.Data());
    const UINTN count = WideList(out, row.Bytes, u"%d=%s", UINT64{12}, static_cast<const void*>(u"ab"));
    EXPECT_EQ(count, row.Expected);
    // Below 2 bytes nothing may be written at all; otherwise the text and its 2-byte terminator
    // may be written.
    const size_t used = row.Bytes < 2 ? 0 : (count + 1) * 2;
    EXPECT_TRUE(buffer.UntouchedFrom(used));
    if (used != 0) {
      EXPECT_EQ(ReadOutput(buffer.Data(), count, 2), std::u16string(u"12=ab").substr(0, count));
    }
  }
}

TEST(FillCharacters, WritesCountTimesUpToTheEnd) {
  struct FillCase {
    INTN Count;
    size_t Room;  // characters before the end position
    UINTN BytesPerChar;
    size_t Written;
  };
  const FillCase cases[] = {
      {0, 8, 1, 0}, {-1, 8, 1, 0}, {INT64_MIN, 8, 2, 0}, {3, 8, 1, 3},
      {3, 8, 2, 3}, {9, 8, 1, 8},  {9, 8, 2, 8},         {INT64_MAX, 4, 2, 4},
  };
  for (const FillCase& row : cases) {
    SCOPED_TRACE(row.Count);
    GuardedBuffer buffer(row.Room, row.BytesPerChar);
    UINT8* end = buffer.Data() + row.Room * row.BytesPerChar;
    // Writes Count copies of the character between the start and end positions and returns the
    // next position. A count of zero or less writes nothing, and a count larger than the room
    // stops at end, as with INT64_MAX and room 4.
    UINT8* next = FillCharacters(buffer.Data(), end, row.Count, 0x2D41, row.BytesPerChar);
    EXPECT_EQ(next, buffer.Data() + row.Written * row.BytesPerChar);
    EXPECT_TRUE(buffer.UntouchedFrom(row.Written * row.BytesPerChar));
    for (size_t i = 0; i < row.Written; ++i) {
      // The low byte comes first. On 2-byte output the high byte follows, and on 1-byte output
      // only the low byte is written.
      EXPECT_EQ(buffer.Data()[i * row.BytesPerChar], 0x41);
      if (row.BytesPerChar == 2) {
        EXPECT_EQ(buffer.Data()[i * row.BytesPerChar + 1], 0x2D);
      }
    }
  }
}

TEST(ValueToReversedDigits, DigitsLeastSignificantFirstAfterANul) {
  struct DigitCase {
    UINT64 Value;
    UINTN Radix;
    const char* Reversed;
  };
  const DigitCase cases[] = {
      {0, 10, "0"},
      {0, 16, "0"},
      {1234, 10, "4321"},
      {0xBEEF, 16, "FEEB"},
      {UINT64_MAX, 10, "51615590737044764481"},
      {UINT64_MAX, 16, "FFFFFFFFFFFFFFFF"},
      {0x8000000000000000, 10, "8085774586302733229"},
  };
  for (const DigitCase& row : cases) {
    SCOPED_TRACE(row.Reversed);
    CHAR8 digits[DigitBufferSize];
    // The digits start at digits[1], least significant first, after a NUL at digits[0], and the
    // call returns a pointer to the last digit. For 1234 that is "4321". UINT64_MAX in decimal
    // needs 20 digits, so DigitBufferSize must be at least 21.
    CHAR8* last = ValueToReversedDigits(digits, row.Value, row.Radix);
    EXPECT_EQ(digits[0], '\0');
    EXPECT_EQ(std::string(digits + 1, last + 1), row.Reversed);
  }
}

TEST(StatusText, TableBoundaries) {
  struct StatusCase {
    EFI_STATUS Status;
    const char* Text;  // null: no entry
  };
  // The rows test the edges of each range: the warnings end before 6, error 0 has no entry, and
  // the entries stop after EFI_COMPROMISED_DATA, so EfiError(34) has none. The reserved error
  // codes get a numbered name.
  const StatusCase cases[] = {
      {EFI_SUCCESS, "Success"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {EFI_WARN_STALE_DATA, "Warning Stale Data"},
      {6, nullptr},
      {0x7FFFFFFFFFFFFFFF, nullptr},
      {EfiError(0), nullptr},
      {EFI_LOAD_ERROR, "Load Error"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"},
      {EFI_TIMEOUT, "Time out"},
      {EFI_END_OF_MEDIA, "End of Media"},
      {EfiError(30), "Reserved (30)"},
      {EFI_END_OF_FILE, "End of File"},
      {EFI_COMPROMISED_DATA, "Compromised Data"},
      {EfiError(34), nullptr},
      {EfiError(0x7FFFFFFFFFFFFFFF), nullptr},
  };
  for (const StatusCase& row : cases) {
    SCOPED_TRACE(row.Status);
    const CHAR8* text = StatusText(row.Status);
    if (row.Text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      // The text is compared as a C string, so the entry must be terminated.
      EXPECT_STREQ(text, row.Text);
    }
  }
}

}  // namespace
