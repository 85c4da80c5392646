// The wait for charge called directly, with firmware service faults from the
// scenario and the calls seen through wrapped services: every way the wait
// cannot be set up ends it, and the timer is closed
// before its context is released.
#include <gtest/gtest.h>

#include "battery_gate/charge_wait.h"
#include "battery_gate/check_battery_charge.h"
#include "tests/battery_gate/gate_scenarios.h"
#include "tests/battery_gate/service_hooks.h"
#include "tests/support/driver_board.h"

namespace {

using gate_testing::Below;
using gate_testing::Fault;
using gate_testing::PleaseWait;
using gate_testing::ServiceHooks;
using testing_support::DriverBoard;

constexpr UINTN kContextSize = sizeof(ChargeWaitContext);

std::string Charging(const std::string& gauge, const std::string& firmware_extra = "") {
  return R"({"images": ["BatteryGate"], "firmware": {"setup": {"bytes": {"455": 20, "456": 1}})" + firmware_extra +
         R"(}, "fuel_gauge": )" + gauge + "}";
}

size_t IndexOf(const ServiceHooks& hooks, const std::string& call) {
  for (size_t i = 0; i < hooks.calls.size(); ++i) {
    if (hooks.calls[i] == call) return i;
  }
  return hooks.calls.size();
}

// Index in hooks.calls of the FreePool that released the timer's context
// (the first free of its address after CreateEvent), or calls.size().
size_t FreeOfContext(const ServiceHooks& hooks) {
  const size_t created = IndexOf(hooks, "CreateEvent");
  size_t frees = 0;
  for (size_t i = 0; i < hooks.calls.size(); ++i) {
    if (hooks.calls[i] != "FreePool") continue;
    if (hooks.freed[frees++] == hooks.event_contexts.at(0) && i > created) return i;
  }
  return hooks.calls.size();
}

// Lets simulated time run on after the gate returned; no notification may follow.
void ExpectNoNotificationAfterwards(DriverBoard& board) {
  const size_t before = board.Trace("timer").size();
  board.board().Advance(30 * vboard::kPsPerSecond);
  EXPECT_EQ(board.Trace("timer").size(), before);
}

// Which of the gate's AllocatePool calls takes the wait's context, from a
// run whose charge reaches the limit within a second.
uint64_t ContextAllocationCall() {
  DriverBoard board(Charging(R"({"soc": 19, "soc_per_second": 1, "charger_status": 1})"));
  ServiceHooks hooks;
  CheckBatteryCharge(gImageHandle, gSystemTable);
  uint64_t n = 0;
  for (const auto& call : hooks.calls) {
    if (call.rfind("AllocatePool ", 0) != 0) continue;
    ++n;
    if (call == "AllocatePool " + std::to_string(kContextSize)) return n;
  }
  return 0;
}

TEST(ChargeWaitSetup, EveryFailureToSetUpTheWaitEndsIt) {
  struct Case {
    std::string what;
    const char* service;  // fails on its first call; AllocatePool on the context's
    const char* status;
    size_t closes;  // CloseEvent calls expected
  };
  const Case cases[] = {
      {"no pool for the context", "BootServices.AllocatePool", "EFI_OUT_OF_RESOURCES", 0},
      {"CreateEvent fails", "BootServices.CreateEvent", "EFI_OUT_OF_RESOURCES", 0},
      {"SetTimer fails", "BootServices.SetTimer", "EFI_INVALID_PARAMETER", 1},
  };
  const uint64_t context_call = ContextAllocationCall();
  ASSERT_NE(context_call, 0u);
  for (const Case& c : cases) {
    const uint64_t call = std::string(c.service) == "BootServices.AllocatePool" ? context_call : 1;
    // The charge would never reach the limit: only the failure can end the wait.
    DriverBoard board(Charging(R"({"soc": 15, "charger_status": 1})",
                               R"(, "faults": [)" + Fault(c.service, call, c.status) + "]"));
    ServiceHooks hooks;
    EXPECT_EQ(CheckBatteryCharge(gImageHandle, gSystemTable), EFI_SUCCESS) << c.what;
    ASSERT_EQ(board.Trace("fault").size(), 1u) << c.what;
    EXPECT_EQ(board.ConsoleTexts(), (std::vector<std::string>{Below(20, 15), PleaseWait(20)})) << c.what;
    EXPECT_TRUE(board.Trace("blt").empty()) << c.what;
    EXPECT_TRUE(board.Trace("console_op").empty()) << c.what;
    EXPECT_EQ(hooks.Count("CloseEvent"), c.closes) << c.what;
    for (EFI_STATUS status : hooks.close_event_statuses) EXPECT_EQ(status, EFI_SUCCESS) << c.what;
    if (!hooks.event_contexts.empty()) {
      // The context went back to the pool, after the close when there was one.
      const size_t freed = FreeOfContext(hooks);
      EXPECT_LT(freed, hooks.calls.size()) << c.what;
      if (c.closes != 0) {
        EXPECT_LT(IndexOf(hooks, "CloseEvent"), freed) << c.what;
      }
    }
    EXPECT_EQ(board.firmware().LeakedAllocations(), 0u) << c.what;
    EXPECT_EQ(board.firmware().InvalidFrees(), 0u) << c.what;
    ExpectNoNotificationAfterwards(board);
  }
}

TEST(ChargeWaitSetup, WithoutGraphicsOutputTheTimerIsClosedBeforeItsContextIsReleased) {
  DriverBoard board(Charging(R"({"soc": 15, "charger_status": 1})", R"(, "gop": null)"));
  ServiceHooks hooks;
  EXPECT_EQ(CheckBatteryCharge(gImageHandle, gSystemTable), EFI_SUCCESS);
  ASSERT_EQ(hooks.event_contexts.size(), 1u);
  // Under TPL_CALLBACK, so the notification cannot run between the look and the close.
  const size_t raise = IndexOf(hooks, "RaiseTPL 8");
  ASSERT_LT(raise + 3, hooks.calls.size());
  EXPECT_EQ(hooks.calls[raise + 1], "CloseEvent");
  EXPECT_EQ(hooks.calls[raise + 2], "RestoreTPL 4");
  EXPECT_EQ(FreeOfContext(hooks), raise + 3);
  EXPECT_EQ(hooks.close_event_statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
  ExpectNoNotificationAfterwards(board);
}

TEST(ChargeWaitSetup, TimerTheFirmwareWillNotCloseIsCancelledOrKeepsItsContext) {
  struct Case {
    std::string what;
    std::string faults;
    size_t kept;  // pool blocks left: the context, when the timer may still tick
  };
  // SetTimer call 1 arms the timer; call 2 is the gate's cancel.
  const std::string close_fails = Fault("BootServices.CloseEvent", 1, "EFI_INVALID_PARAMETER");
  const Case cases[] = {
      {"close refused, cancel works", close_fails, 0},
      {"close and cancel refused", close_fails + ", " + Fault("BootServices.SetTimer", 2, "EFI_DEVICE_ERROR"), 1},
  };
  for (const Case& c : cases) {
    DriverBoard board(Charging(R"({"soc": 15, "charger_status": 1})", R"(, "gop": null, "faults": [)" + c.faults + "]"));
    ServiceHooks hooks;
    EXPECT_EQ(CheckBatteryCharge(gImageHandle, gSystemTable), EFI_SUCCESS) << c.what;
    EXPECT_EQ(hooks.Count("CloseEvent"), 1u) << c.what;
    EXPECT_EQ(board.firmware().LeakedAllocations(), c.kept) << c.what;
    EXPECT_EQ(board.firmware().InvalidFrees(), 0u) << c.what;
    if (c.kept == 0) {
      EXPECT_LT(IndexOf(hooks, "CloseEvent"), FreeOfContext(hooks)) << c.what;
      ExpectNoNotificationAfterwards(board);
    } else {
      // The ticks go on against the kept context, which the sanitizers watch.
      const size_t before = board.Trace("timer").size();
      board.board().Advance(10 * vboard::kPsPerSecond);
      EXPECT_GT(board.Trace("timer").size(), before) << c.what;
    }
  }
}

TEST(ChargeWaitSetup, TimerTheNotificationCancelledIsClosedOnceByTheGate) {
  // 19 + 0.1 per second: the first tick during the GOP message's stall finds 20.
  DriverBoard board(Charging(R"({"soc": 19, "soc_per_second": 0.1, "charger_status": 1})", R"(, "gop": null)"));
  ServiceHooks hooks;
  EXPECT_EQ(CheckBatteryCharge(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(hooks.Count("CloseEvent"), 1u);
  EXPECT_EQ(hooks.close_event_statuses, std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_LT(IndexOf(hooks, "CloseEvent"), FreeOfContext(hooks));
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
  ExpectNoNotificationAfterwards(board);
}

TEST(ChargeTimerNotify, WithoutAContextReadsNothing) {
  DriverBoard board(Charging(R"({"soc": 50, "charger_status": 1})"));
  ChargeTimerNotify(nullptr, nullptr);
  EXPECT_TRUE(board.Trace("i2c_bus_request").empty());
  EXPECT_EQ(board.firmware().PoolAllocations(), 0u);
}

TEST(ChargeTimerNotify, BelowTheLimitLeavesTheTimerArmedAndDoneClear) {
  DriverBoard board(Charging(R"({"soc": 30, "charger_status": 1})"));
  ChargeWaitContext context = {0, 31, nullptr};
  ASSERT_EQ(gBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ChargeTimerNotify, &context,
                                       &context.TimerEvent),
            EFI_SUCCESS);
  ChargeTimerNotify(context.TimerEvent, &context);
  EXPECT_EQ(context.Done, 0);
  context.Limit = 30;  // at the limit: cancelled, then Done; the event itself stays for the gate to close
  ChargeTimerNotify(context.TimerEvent, &context);
  EXPECT_EQ(context.Done, kChargeDone);
  const auto timers = board.Trace("timer");
  ASSERT_FALSE(timers.empty());
  EXPECT_EQ(timers.back()["action"], "set");
  EXPECT_EQ(timers.back()["type"], "cancel");
  EXPECT_EQ(gBootServices->CloseEvent(context.TimerEvent), EFI_SUCCESS);
}

}  // namespace
