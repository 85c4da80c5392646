// Console print against a fake system table: pool services that track every
// block, and a text output that records what reaches the screen.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "efi/efi_status.h"
#include "efi/efi_system_table.h"
#include "print/console_print.h"
#include "shell/module_state.h"

namespace {

// One AllocatePool request as the fake saw it. It is recorded even when the fake refuses the
// request, so ExpectOneWorkingBufferPerCall counts attempts, not successful blocks.
struct Allocation {
  EFI_MEMORY_TYPE Type;
  UINTN Size;
};

// State shared by the three fake services. FailAllocation and OutputStatus steer what the fakes
// return, and the other fields record what they saw. Live holds the blocks handed out and not yet
// freed, and TearDown expects it to be empty.
struct FakeFirmwareState {
  bool FailAllocation = false;
  std::vector<Allocation> Allocations;
  std::set<VOID*> Live;
  size_t FreeCalls = 0;
  EFI_STATUS OutputStatus = EFI_SUCCESS;
  std::vector<std::u16string> Printed;
  std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*> PrintedOn;
};
// The fake services are plain function pointers with no context argument, so they reach the
// fixture's state through this global. SetUp sets it and TearDown clears it.
FakeFirmwareState* gFake = nullptr;

// Records the request before it decides, so a refused allocation still appears in Allocations. On
// refusal it writes null to the out pointer and returns EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  gFake->Allocations.push_back({PoolType, Size});
  if (gFake->FailAllocation) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = malloc(Size);
  // Stale bytes, so the text must carry its own terminator.
  memset(*Buffer, 0x5A, Size);
  // Live lets FakeFreePool tell a block it handed out from any other pointer.
  gFake->Live.insert(*Buffer);
  return EFI_SUCCESS;
}

// Counts every call, bad ones included. A pointer that is not in Live fails the test and is never
// passed to free, so a second free of one block is reported instead of reaching the heap.
EFI_STATUS EFIAPI FakeFreePool(VOID* Buffer) {
  ++gFake->FreeCalls;
  if (gFake->Live.erase(Buffer) == 0) {
    ADD_FAILURE() << "FreePool of a block that is not allocated";
    return EFI_INVALID_PARAMETER;
  }
  free(Buffer);
  return EFI_SUCCESS;
}

// Copies the text up to its terminator and records which protocol instance received it, so tests
// can tell console_ from other_console_. The returned OutputStatus lets a test choose success, a
// warning or an error.
EFI_STATUS EFIAPI FakeOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  gFake->Printed.emplace_back(String);
  gFake->PrintedOn.push_back(This);
  return gFake->OutputStatus;
}

class ConsolePrintTest : public ::testing::Test {
 protected:
  // Wires the fakes into value-initialized tables, then swaps the module's gSystemTable and
  // gBootServices for them, saving the old pointers for TearDown. other_console_ shares the same
  // OutputString, so a change of ConOut shows only in PrintedOn.
  void SetUp() override {
    gFake = &fake_;
    boot_.AllocatePool = FakeAllocatePool;
    boot_.FreePool = FakeFreePool;
    console_.OutputString = FakeOutputString;
    other_console_.OutputString = FakeOutputString;
    system_.BootServices = &boot_;
    system_.ConOut = &console_;
    saved_system_ = gSystemTable;
    saved_boot_ = gBootServices;
    gSystemTable = &system_;
    gBootServices = &boot_;
  }
  // The leak check runs first, then any leftover blocks are freed so the process does not keep
  // them. The saved globals are restored last.
  void TearDown() override {
    EXPECT_TRUE(fake_.Live.empty()) << "pool block not returned";
    for (VOID* block : fake_.Live) free(block);
    gSystemTable = saved_system_;
    gBootServices = saved_boot_;
    gFake = nullptr;
  }

  // Every call takes one block of 321 UTF-16 units.
  void ExpectOneWorkingBufferPerCall(size_t calls) {
    // 642 bytes is 321 units of 2 bytes each. An ASSERT failure here returns only from this
    // helper, and the calling test goes on.
    ASSERT_EQ(fake_.Allocations.size(), calls);
    for (const Allocation& allocation : fake_.Allocations) {
      EXPECT_EQ(allocation.Type, EfiBootServicesData);
      EXPECT_EQ(allocation.Size, 642u);
    }
  }

  FakeFirmwareState fake_;
  EFI_BOOT_SERVICES boot_{};
  EFI_SYSTEM_TABLE system_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL other_console_{};
  EFI_SYSTEM_TABLE* saved_system_ = nullptr;
  EFI_BOOT_SERVICES* saved_boot_ = nullptr;
};

// Packs the varargs into a va_list for ConsolePrintList. That function takes the format first and
// the console second, and args is not used after va_end.
UINTN PrintList(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const CHAR16* format, ...) {
  va_list args;
  va_start(args, format);
  const UINTN count = ConsolePrintList(format, console, args);
  va_end(args);
  return count;
}

// Each lone line feed becomes carriage return plus line feed. The count is the length of the
// printed text in characters, not bytes. One block is taken and one freed.
TEST_F(ConsolePrintTest, FormatsAndPrintsOnConOut) {
  const UINTN count = ConsolePrint(u"\nBattery charge is below critical. Limit is %d. Current Battery Charge is %d.\n",
                                   UINTN{15}, UINTN{7});
  const std::u16string expected = u"\r\nBattery charge is below critical. Limit is 15. Current Battery Charge is 7.\r\n";
  ASSERT_EQ(fake_.Printed.size(), 1u);
  EXPECT_EQ(fake_.Printed[0], expected);
  EXPECT_EQ(fake_.PrintedOn[0], &console_);
  EXPECT_EQ(count, expected.size());
  ExpectOneWorkingBufferPerCall(1);
  EXPECT_EQ(fake_.FreeCalls, 1u);
}

// A carriage return that already stands before a line feed is kept as one line end and not
// doubled.
TEST_F(ConsolePrintTest, StatusWordsAndLineEnds) {
  ConsolePrint(u"\nERROR - I2C synchronous request error, Status: %r\r\n", EFI_DEVICE_ERROR);
  ASSERT_EQ(fake_.Printed.size(), 1u);
  EXPECT_EQ(fake_.Printed[0], u"\r\nERROR - I2C synchronous request error, Status: Device Error\r\n");
}

// The working buffer holds 320 characters and the terminator.
TEST_F(ConsolePrintTest, LongTextIsCutAt320Characters) {
  const std::u16string a318(318, u'a');
  const std::u16string a319(319, u'a');
  const std::u16string a320(320, u'a');
  const std::u16string a321(321, u'a');
  const std::u16string format321(321, u'f');
  struct LengthCase {
    const char* Name;
    const CHAR16* Format;
    const CHAR16* Argument;
    std::u16string Printed;
  };
  // Row "line feed on the 320th place": 319 characters plus the two-character line end need 321
  // places, so only the carriage return fits. In "cut inside a number", only the first digit of
  // 12345 fits after 319 characters. In "width fill past the end", one space of the 400-wide field
  // fits, and the trailing bar is lost.
  const LengthCase cases[] = {
      {"320 from an argument", u"%s", a320.c_str(), a320},
      {"321 from an argument", u"%s", a321.c_str(), a320},
      {"321 from the format", format321.c_str(), nullptr, format321.substr(0, 320)},
      {"line feed on the 320th place", u"%s\n", a319.c_str(), a319 + u"\r"},
      {"line feed on the 319th place", u"%s\n", a318.c_str(), a318 + u"\r\n"},
      {"cut inside a number", u"%s%d", a319.c_str(), a319 + u"1"},
      {"width fill past the end", u"%s%400d|", a319.c_str(), a319 + u" "},
  };
  for (const LengthCase& row : cases) {
    SCOPED_TRACE(row.Name);
    fake_.Printed.clear();
    // Every row passes the same two arguments, and a format that uses fewer leaves the rest
    // unread. In the "321 from the format" row, the null argument is never read.
    const UINTN count = ConsolePrint(row.Format, row.Argument, UINTN{12345});
    ASSERT_EQ(fake_.Printed.size(), 1u);
    EXPECT_EQ(fake_.Printed[0], row.Printed);
    EXPECT_EQ(count, row.Printed.size());
  }
  // Allocations is not cleared between rows, so it holds one block for each row.
  ExpectOneWorkingBufferPerCall(std::size(cases));
}

// Nothing reaches OutputString, yet each of the three calls still returns its block, so FreePool
// runs three times.
TEST_F(ConsolePrintTest, EmptyTextIsNotPrinted) {
  EXPECT_EQ(ConsolePrint(u""), 0u);
  EXPECT_EQ(ConsolePrint(u"%s", u""), 0u);
  EXPECT_EQ(ConsolePrint(u"%.0d", UINTN{0}), 0u);
  EXPECT_TRUE(fake_.Printed.empty());
  EXPECT_EQ(fake_.FreeCalls, 3u);
}

// Warnings from the console still count as printed; errors give 0.
TEST_F(ConsolePrintTest, OutputStringStatusDecidesTheResult) {
  struct StatusCase {
    EFI_STATUS Status;
    UINTN Result;
  };
  const StatusCase cases[] = {
      {EFI_SUCCESS, 5},
      {EFI_WARN_UNKNOWN_GLYPH, 5},
      {EFI_WARN_STALE_DATA, 5},
      {EFI_DEVICE_ERROR, 0},
      {EFI_UNSUPPORTED, 0},
  };
  for (const StatusCase& row : cases) {
    SCOPED_TRACE(row.Status);
    fake_.OutputStatus = row.Status;
    EXPECT_EQ(ConsolePrint(u"x=%d\n", UINTN{4}), row.Result);
  }
  EXPECT_EQ(fake_.Printed.size(), std::size(cases));
  EXPECT_EQ(fake_.FreeCalls, std::size(cases));
}

// The refused block is never handed to FreePool, so FreeCalls stays at 0 while one allocation is
// recorded.
TEST_F(ConsolePrintTest, AllocationFailurePrintsNothing) {
  fake_.FailAllocation = true;
  EXPECT_EQ(ConsolePrint(u"hello\n"), 0u);
  EXPECT_TRUE(fake_.Printed.empty());
  EXPECT_EQ(fake_.FreeCalls, 0u);
  ExpectOneWorkingBufferPerCall(1);
}

// "abc42" plus the expanded line end is 7 characters. That length is returned even though nothing
// is shown.
TEST_F(ConsolePrintTest, WithoutConsoleTheFormattedCountIsReturned) {
  system_.ConOut = nullptr;
  EXPECT_EQ(ConsolePrint(u"abc%d\n", UINTN{42}), 7u);
  EXPECT_TRUE(fake_.Printed.empty());
  EXPECT_EQ(fake_.FreeCalls, 1u);
}

// "three" goes nowhere while ConOut is null, so only three texts are recorded and "four" is the
// third.
TEST_F(ConsolePrintTest, ConOutIsReadOnEveryCall) {
  ConsolePrint(u"one");
  system_.ConOut = &other_console_;
  ConsolePrint(u"two");
  system_.ConOut = nullptr;
  ConsolePrint(u"three");
  system_.ConOut = &console_;
  ConsolePrint(u"four");
  ASSERT_EQ(fake_.Printed.size(), 3u);
  EXPECT_EQ(fake_.Printed[1], u"two");
  EXPECT_EQ(fake_.PrintedOn[0], &console_);
  EXPECT_EQ(fake_.PrintedOn[1], &other_console_);
  EXPECT_EQ(fake_.PrintedOn[2], &console_);
  EXPECT_EQ(fake_.Printed[2], u"four");
}

// The list form ignores ConOut and uses its console argument. "id:3" is 4 characters. The
// null-console call formats and returns 4 but prints nothing, and both calls free their block.
TEST_F(ConsolePrintTest, ListFormUsesTheGivenConsole) {
  EXPECT_EQ(PrintList(&other_console_, u"%a:%d", "id", UINTN{3}), 4u);
  EXPECT_EQ(PrintList(nullptr, u"%a:%d", "id", UINTN{3}), 4u);
  ASSERT_EQ(fake_.Printed.size(), 1u);
  EXPECT_EQ(fake_.Printed[0], u"id:3");
  EXPECT_EQ(fake_.PrintedOn[0], &other_console_);
  EXPECT_EQ(fake_.FreeCalls, 2u);
}

// gBootServices is still set, so a block is taken and freed even without a system table.
TEST_F(ConsolePrintTest, NoSystemTablePrintsNothing) {
  gSystemTable = nullptr;
  EXPECT_EQ(ConsolePrint(u"abc"), 3u);
  EXPECT_TRUE(fake_.Printed.empty());
  EXPECT_EQ(fake_.FreeCalls, 1u);
}

}  // namespace
