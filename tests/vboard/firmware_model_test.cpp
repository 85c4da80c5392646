// The simulated firmware keeps the promises drivers rely on: pool failure
// injection and accounting, timers dispatched on simulated time at their
// TPL, variables, the graphics output's bounds.
#include <gtest/gtest.h>

#include <vector>

#include "efi/efi_guids.h"
#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

namespace {

using vboard::Board;
using vboard::ParseScenarioText;

// Context for RecordTick, passed as the event's notify context.
struct TimerLog {
  // Simulated time of each notification, in microseconds.
  std::vector<double> at_us;
  EFI_EVENT self = nullptr;
  // Notification count at which RecordTick closes its own event; -1 never equals a count, so the
  // event stays open.
  int close_after = -1;
};

// Logs the board clock's time and, on reaching close_after, closes the very event being notified.
VOID EFIAPI RecordTick(EFI_EVENT event, VOID* context) {
  auto* log = static_cast<TimerLog*>(context);
  log->at_us.push_back(Board::Current().clock().NowUs());
  if (static_cast<int>(log->at_us.size()) == log->close_after) {
    // Closed from inside its own notification; the periodic case relies on no further ticks after
    // this.
    Board::Current().firmware().SystemTable()->BootServices->CloseEvent(event);
  }
}

TEST(FirmwareModel, NthAllocationFailsAndLeaksAreCounted) {
  Board board(ParseScenarioText(R"({"firmware": {"pool_fail_at": 2}})"));
  EFI_BOOT_SERVICES* bs = board.firmware().SystemTable()->BootServices;
  VOID* a = nullptr;
  VOID* b = nullptr;
  VOID* c = nullptr;
  // Only the second allocation fails; the third succeeds, so the counter picks one call, not every
  // call after it.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &a), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &b), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &c), EFI_SUCCESS);
  EXPECT_EQ(board.trace().OfKind("pool").size(), 1u);
  // a and c are outstanding; the refused b is not counted.
  EXPECT_EQ(board.firmware().LeakedAllocations(), 2u);
  EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // double free is refused and counted
  EXPECT_EQ(board.firmware().InvalidFrees(), 1u);
  // A block published as a configuration table is kept on purpose, not leaked.
  EXPECT_EQ(bs->InstallConfigurationTable(&kTscFrequencyTableGuid, c), EFI_SUCCESS);
  // a was freed and c is published, so nothing is left counted.
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
}

TEST(FirmwareModel, AFaultFailsExactlyItsCallOfItsServiceAndIsTraced) {
  // The third CreateEvent and the first GetVariable fail; the second and fourth
  // CreateEvent and every other service answer as usual.
  Board board(ParseScenarioText(R"({"firmware": {"faults": [
      {"service": "BootServices.CreateEvent", "call": 3, "status": "EFI_OUT_OF_RESOURCES"},
      {"service": "RuntimeServices.GetVariable", "call": 1, "status": "EFI_DEVICE_ERROR"}]}})"));
  EFI_SYSTEM_TABLE* st = board.firmware().SystemTable();
  // One status per CreateEvent call, in order: only the third is refused.
  const EFI_STATUS expected[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS};
  for (EFI_STATUS want : expected) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(st->BootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &event), want);
    EXPECT_EQ(event == nullptr, want != EFI_SUCCESS);  // a failed call leaves its output alone
  }
  // Two bytes, smaller than the Setup variable, so once the fault is used up GetVariable answers
  // EFI_BUFFER_TOO_SMALL.
  UINT8 setup[2] = {0, 0};
  for (EFI_STATUS want : {EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL}) {
    // Reset each pass, as GetVariable writes the size it needs back into it.
    UINTN size = sizeof(setup);
    EXPECT_EQ(st->RuntimeServices->GetVariable(u"Setup", &kSetupVariableGuid, nullptr, &size, setup), want);
  }
  // The refused call still counts as a call of the service: four in all.
  EXPECT_EQ(board.firmware().ServiceCalls(vboard::Service::kCreateEvent), 4u);
  const auto faults = board.trace().OfKind("fault");
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0]["service"], "BootServices.CreateEvent");
  EXPECT_EQ(faults[0]["call"], 3);
  EXPECT_EQ(faults[0]["status"], "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(faults[1]["service"], "RuntimeServices.GetVariable");
  // The refused read is not a read of the variable.
  EXPECT_EQ(board.trace().OfKind("variable_read").size(), 1u);
}

TEST(FirmwareModel, PoolFailAtIsShortForAnAllocatePoolFault) {
  // The shorthand and the explicit fault must behave the same way.
  for (const char* text : {R"({"firmware": {"pool_fail_at": 2}})",
                           R"({"firmware": {"faults": [{"service": "BootServices.AllocatePool", "call": 2,
                                                        "status": "EFI_OUT_OF_RESOURCES"}]}})"}) {
    Board board(ParseScenarioText(text));
    EFI_BOOT_SERVICES* bs = board.firmware().SystemTable()->BootServices;
    VOID* blocks[3] = {};
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[0]), EFI_SUCCESS) << text;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES) << text;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[2]), EFI_SUCCESS) << text;
    // One fault event, at call 2, in either spelling.
    ASSERT_EQ(board.trace().OfKind("fault").size(), 1u) << text;
    EXPECT_EQ(board.trace().OfKind("fault")[0]["call"], 2) << text;
    // The two blocks that were allocated are freed.
    EXPECT_EQ(bs->FreePool(blocks[0]), EFI_SUCCESS);
    EXPECT_EQ(bs->FreePool(blocks[2]), EFI_SUCCESS);
  }
}

TEST(FirmwareModel, PeriodicTimerFiresDuringStallUntilItClosesItself) {
  Board board(ParseScenarioText("{}"));
  EFI_BOOT_SERVICES* bs = board.firmware().SystemTable()->BootServices;
  TimerLog log;
  log.close_after = 3;
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTick, &log, &timer), EFI_SUCCESS);
  // SetTimer counts in 100 ns units, so 20,000,000 is 2 s; Stall takes microseconds, so 10,000,000
  // is 10 s of simulated time.
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 20000000), EFI_SUCCESS);
  bs->Stall(10000000);
  // Ticks at 2, 4 and 6 s; the third closes the event, so the ticks at 8 and 10 s never come.
  EXPECT_EQ(log.at_us, (std::vector<double>{2e6, 4e6, 6e6}));
  EXPECT_EQ(bs->CloseEvent(timer), EFI_INVALID_PARAMETER);  // already closed by its notification
}

TEST(FirmwareModel, NotificationWaitsWhileTplIsRaised) {
  Board board(ParseScenarioText("{}"));
  EFI_BOOT_SERVICES* bs = board.firmware().SystemTable()->BootServices;
  TimerLog log;
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTick, &log, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 10000), EFI_SUCCESS);  // 1 ms
  // TPL_HIGH_LEVEL is above the event's TPL_CALLBACK, so its notification is held back.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  // 5 ms of simulated time passes; the timer falls due at 1 ms but cannot be notified.
  bs->Stall(5000);
  EXPECT_TRUE(log.at_us.empty());
  bs->RestoreTPL(old);
  ASSERT_EQ(log.at_us.size(), 1u);
  // The held notification runs when RestoreTPL lowers the level, so its logged time is 5000 µs,
  // not the 1000 µs it fell due at.
  EXPECT_DOUBLE_EQ(log.at_us[0], 5000.0);
}

TEST(FirmwareModel, GetVariableReportsSizeAndStatus) {
  // Setup is 870 bytes, with byte 456 set to 1.
  Board board(ParseScenarioText(R"({"firmware": {"setup": {"size": 870, "bytes": {"456": 1}}}})"));
  EFI_RUNTIME_SERVICES* rt = board.firmware().SystemTable()->RuntimeServices;
  std::vector<uint8_t> buffer(870, 0xEE);
  // 100 is less than 870, so the first call must fail.
  UINTN size = 100;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kSetupVariableGuid, nullptr, &size, buffer.data()), EFI_BUFFER_TOO_SMALL);
  // The size needed is written back, and the buffer is left untouched.
  EXPECT_EQ(size, 870u);
  EXPECT_EQ(buffer[0], 0xEE);
  // size now holds 870, enough for the whole variable.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kSetupVariableGuid, nullptr, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer[456], 1);
  // Bytes not given in the scenario read as 0, overwriting the 0xEE fill.
  EXPECT_EQ(buffer[455], 0);
  // The name alone is not enough: the same name under another GUID is not found.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kEfiHobListGuid, nullptr, &size, buffer.data()), EFI_NOT_FOUND);
  // All three calls are traced, the too-small and not-found ones included, unlike a read refused
  // by a fault.
  EXPECT_EQ(board.trace().OfKind("variable_read").size(), 3u);
}

TEST(FirmwareModel, BltFillsOnlyRectanglesOnTheScreen) {
  Board board(ParseScenarioText(R"({"firmware": {"gop": {"width": 100, "height": 50}}})"));
  EFI_SYSTEM_TABLE* st = board.firmware().SystemTable();
  VOID* interface = nullptr;
  ASSERT_EQ(st->BootServices->HandleProtocol(st->ConsoleOutHandle, &kEfiGraphicsOutputProtocolGuid, &interface),
            EFI_SUCCESS);
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  // Blue 0x98 with green, red and reserved 0; the framebuffer holds it as 0x000098.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL blue = {0x98, 0, 0, 0};
  // Fill 10 × 10 at x 90, y 40 on a 100 × 50 screen: it covers x 90–99 and y 40–49, exactly up to
  // the right and bottom edges.
  EXPECT_EQ(gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 90, 40, 10, 10, 400), EFI_SUCCESS);
  // Index is y × 100 + x: (99, 49) is the last pixel filled and (89, 39) lies just outside the
  // rectangle.
  EXPECT_EQ(board.firmware().Framebuffer()[49 * 100 + 99], 0x000098u);
  EXPECT_EQ(board.firmware().Framebuffer()[39 * 100 + 89], 0u);
  // x 91 + 10 = 101 passes the edge, and the whole fill is refused.
  EXPECT_EQ(gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, 91, 0, 10, 10, 400), EFI_INVALID_PARAMETER);
  // x + width wraps here: (2^N − 5) + 10 is 5 modulo 2^N, which would fit; the fill must still be
  // refused.
  EXPECT_EQ(gop->Blt(gop, &blue, EfiBltVideoFill, 0, 0, ~UINTN{0} - 4, 0, 10, 10, 400), EFI_INVALID_PARAMETER);
  // Clearing the text console also clears the framebuffer.
  st->ConOut->ClearScreen(st->ConOut);
  EXPECT_EQ(board.firmware().Framebuffer()[49 * 100 + 99], 0u);
}

TEST(FirmwareModel, TextConsoleListsModesAsFirmwareDoes) {
  UINTN columns = 0;
  UINTN rows = 0;
  {
    // 80 x 25 alone: mode 0 of 1.
    Board board(ParseScenarioText("{}"));
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con = board.firmware().SystemTable()->ConOut;
    // One mode, and it is the current one.
    EXPECT_EQ(con->Mode->MaxMode, 1);
    EXPECT_EQ(con->Mode->Mode, 0);
    EXPECT_EQ(con->QueryMode(con, 0, &columns, &rows), EFI_SUCCESS);
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 25u);
    // Mode 1 does not exist when only 80 × 25 is offered.
    EXPECT_EQ(con->QueryMode(con, 1, &columns, &rows), EFI_UNSUPPORTED);
  }
  // Another size is the current mode 1; mode 0 stays 80 x 25, as OVMF runs
  // 100 x 31 in a mode that is not its first.
  Board board(ParseScenarioText(R"({"firmware": {"console": {"columns": 100, "rows": 31}}})"));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con = board.firmware().SystemTable()->ConOut;
  EXPECT_EQ(con->Mode->MaxMode, 2);
  EXPECT_EQ(con->Mode->Mode, 1);
  EXPECT_EQ(con->QueryMode(con, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(con->QueryMode(con, 1, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 100u);
  EXPECT_EQ(rows, 31u);
  EXPECT_EQ(con->QueryMode(con, 2, &columns, &rows), EFI_UNSUPPORTED);
  // Mode 1 can be set; mode 0, though QueryMode lists it, is refused by SetMode.
  EXPECT_EQ(con->SetMode(con, 1), EFI_SUCCESS);
  EXPECT_EQ(con->SetMode(con, 0), EFI_UNSUPPORTED);
}

TEST(FirmwareModel, TimeLimitStopsTheBoard) {
  // A one-second limit on simulated time.
  Board board(ParseScenarioText(R"({"max_sim_seconds": 1})"));
  EFI_BOOT_SERVICES* bs = board.firmware().SystemTable()->BootServices;
  try {
    // A 2 s stall runs past the limit, so Stall throws BoardHalt instead of returning.
    bs->Stall(2000000);
    FAIL() << "stall past the limit returned";
  } catch (const vboard::BoardHalt& halt) {
    EXPECT_EQ(halt.outcome, vboard::Outcome::Timeout);
  }
}

}  // namespace
