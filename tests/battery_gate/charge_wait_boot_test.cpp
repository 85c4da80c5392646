// The wait for charge booted on the virtual board: the periodic timer, its
// notification cancelling it, the gate closing it once the screen returned at
// the end of its pass, and the waits that must not end early.
#include <gtest/gtest.h>

#include "tests/battery_gate/gate_scenarios.h"

namespace {

using gate_testing::Below;
using gate_testing::ConsoleTexts;
using gate_testing::CountTimer;
using gate_testing::EventsOf;
using gate_testing::GateScenario;
using gate_testing::PleaseWait;
using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Json;
using vboard::Outcome;

constexpr double kSecond = 1e6;

// The index of the first event of the kind (and action, when given) at or after from.
size_t Find(const std::vector<Json>& events, const std::string& kind, const std::string& action = "", size_t from = 0) {
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i]["kind"] == kind && (action.empty() || events[i]["action"] == action)) return i;
  }
  return events.size();
}

// The index of the first SetTimer that cancelled the timer, or events.size().
size_t FindCancel(const std::vector<Json>& events) {
  for (size_t i = Find(events, "timer", "set"); i < events.size(); i = Find(events, "timer", "set", i + 1)) {
    if (events[i]["type"] == "cancel") return i;
  }
  return events.size();
}

size_t CountCancels(const std::vector<Json>& events) {
  size_t n = 0;
  for (const auto& e : events) n += e["kind"] == "timer" && e["action"] == "set" && e["type"] == "cancel" ? 1 : 0;
  return n;
}

TEST(ChargeWait, ChargerPresentHoldsTheBootUntilTheTimerSeesTheLimit) {
  // 15 + 0.2 per second reaches the limit of 20 at 25 s.
  for (int charger : {1, 2, 3}) {
    const std::string what = "charger status " + std::to_string(charger);
    Boot boot = BootScenario(GateScenario(
        20, 1, R"({"soc": 15, "soc_per_second": 0.2, "charger_status": )" + std::to_string(charger) + "}"));
    EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{Below(20, 15), PleaseWait(20)})) << what;
    ASSERT_EQ(boot.result.images.size(), 1u);
    EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS) << what;
    EXPECT_EQ(boot.result.outcome, Outcome::Boot) << what;
    EXPECT_EQ(boot.result.leaked_allocations, 0u) << what;
    EXPECT_EQ(boot.result.invalid_frees, 0u) << what;

    const auto events = boot.board().trace().Events();
    // The wait message, 10 s, then the timer: created, armed for 2 s periods.
    const size_t wait_text = Find(events, "console") + 1;
    ASSERT_LT(wait_text, events.size());
    EXPECT_EQ(events[wait_text]["text"], PleaseWait(20)) << what;
    EXPECT_EQ(events[wait_text + 1]["kind"], "stall") << what;
    EXPECT_EQ(events[wait_text + 1]["us"], 10000000) << what;
    const size_t create = Find(events, "timer", "create");
    EXPECT_EQ(create, wait_text + 2) << what;
    EXPECT_EQ(events[create + 1]["action"], "set");
    EXPECT_EQ(events[create + 1]["type"], "periodic");
    EXPECT_EQ(events[create + 1]["period_100ns"], 20000000);

    // Cancelled once, by the notification that read the charge at the
    // limit: its one fuel-gauge request and nothing else lie between the two.
    // The notification never closes its own event.
    EXPECT_EQ(CountCancels(events), 1u) << what;
    const size_t cancel = FindCancel(events);
    ASSERT_LT(cancel, events.size());
    EXPECT_EQ(events[cancel - 1]["kind"], "i2c_bus_request") << what;
    EXPECT_EQ(events[cancel - 2]["kind"], "timer") << what;
    EXPECT_EQ(events[cancel - 2]["action"], "notify") << what;
    // Noticed at the first tick after the charge reached 20 (25 s), within 2 s.
    const double cancel_us = events[cancel]["t_us"];
    EXPECT_GT(cancel_us, 25 * kSecond) << what;
    EXPECT_LT(cancel_us, 27 * kSecond) << what;
    EXPECT_EQ(Find(events, "timer", "notify", cancel), events.size()) << what;

    // The pass under way completes its fill to F = 190 before the screen
    // returns; no new pass starts.
    std::vector<int> bar_rows_after_cancel;
    for (size_t i = cancel; i < events.size(); ++i) {
      if (events[i]["kind"] != "blt") continue;
      EXPECT_EQ(events[i]["color"], Json::array({152, 0, 0})) << what;
      bar_rows_after_cancel.push_back(events[i]["height"]);
    }
    ASSERT_FALSE(bar_rows_after_cancel.empty()) << what;
    EXPECT_EQ(bar_rows_after_cancel.back(), 186) << what;
    // Closed once, by the gate after the screen's last step.
    EXPECT_EQ(CountTimer(boot, "close"), 1u) << what;
    const size_t close = Find(events, "timer", "close");
    EXPECT_GT(close, Find(events, "blt", "", cancel)) << what;
    EXPECT_LT(close, Find(events, "image_return")) << what;
    // Then the console is cleared twice, the cursor placed, and the image returns.
    const auto ending = EventsOf(boot, {"console_op", "image_return"});
    ASSERT_GE(ending.size(), 4u);
    const size_t n = ending.size();
    EXPECT_EQ(ending[n - 4]["op"], "clear") << what;
    EXPECT_EQ(ending[n - 3]["op"], "clear") << what;
    EXPECT_EQ(ending[n - 2]["op"], "cursor") << what;
    EXPECT_EQ(ending[n - 1]["kind"], "image_return") << what;
  }
}

TEST(ChargeWait, ChargeReachedEarlyInAPassEndsTheWaitOnlyWhenThatPassCompletes) {
  // 10 + 0.3125 per second reaches 20 at 32 s, early in the second pass
  // (about 30.05 to 50.09 s): the pass fills on to the full battery first.
  Boot boot = BootScenario(GateScenario(20, 1, R"({"soc": 10, "soc_per_second": 0.3125, "charger_status": 1})"));
  EXPECT_EQ(boot.result.outcome, Outcome::Boot);
  size_t passes = 0;
  for (const auto& e : boot.OfKind("blt")) passes += e["width"] == 10 ? 1 : 0;  // one terminal per pass
  EXPECT_EQ(passes, 2u);
  const auto events = boot.board().trace().Events();
  ASSERT_LT(FindCancel(events), events.size());
  const double cancel_us = events[FindCancel(events)]["t_us"];
  EXPECT_GT(cancel_us, 32 * kSecond);
  EXPECT_LT(cancel_us, 34 * kSecond);
  EXPECT_EQ(boot.OfKind("timer").back()["action"], "close");
  EXPECT_GT(boot.result.images[0].sim_us, 50 * kSecond);
  EXPECT_LT(boot.result.images[0].sim_us, 51 * kSecond);
  EXPECT_EQ(boot.OfKind("blt").back()["height"], 186);
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
}

TEST(ChargeWait, UnpluggingTheChargerDoesNotEndTheWait) {
  // Unplugged at 15 s with the charge at 11.5: it never reaches 20.
  Boot boot = BootScenario(GateScenario(20, 1, R"({"soc": 10, "soc_per_second": 0.1, "charger_status": 1,
                                                    "unplug_at_s": 15})",
                                        "", R"(, "max_sim_seconds": 120)"));
  EXPECT_EQ(boot.result.outcome, Outcome::Timeout);
  EXPECT_FALSE(boot.result.images[0].returned);
  EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{Below(20, 10), PleaseWait(20)}));
  EXPECT_TRUE(boot.OfKind("reset").empty());
  EXPECT_EQ(CountTimer(boot, "close"), 0u);
  // The timer goes on reading the charge every 2 s to the end.
  const auto timers = boot.OfKind("timer");
  EXPECT_GT(timers.back()["t_us"].get<double>(), 118 * kSecond);
  // Without the charger each pass is one step: the empty battery, 1 s, cleared.
  const auto events = EventsOf(boot, {"blt", "stall", "console_op"});
  size_t unplugged_passes = 0;
  for (size_t i = 0; i + 4 < events.size(); ++i) {
    if (events[i]["kind"] != "blt" || events[i]["width"] != 10 || events[i]["t_us"].get<double>() < 16 * kSecond) {
      continue;
    }
    EXPECT_EQ(events[i + 1]["height"], 200);
    EXPECT_EQ(events[i + 2]["height"], 196);
    EXPECT_EQ(events[i + 3]["kind"], "stall");
    EXPECT_EQ(events[i + 4]["op"], "clear");
    ++unplugged_passes;
  }
  EXPECT_GT(unplugged_passes, 90u);
}

TEST(ChargeWait, NoGraphicsOutputLetsTheBootGoOnWithTheTimerClosedFirst) {
  // The charge never reaches the limit: only the gate closes the timer.
  Boot boot = BootScenario(GateScenario(20, 1, R"({"soc": 15, "charger_status": 1})", R"(, "gop": null)"));
  EXPECT_EQ(ConsoleTexts(boot), (std::vector<std::string>{Below(20, 15), PleaseWait(20), gate_testing::kNoGop}));
  EXPECT_EQ(boot.result.outcome, Outcome::Boot);
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
  EXPECT_EQ(boot.result.invalid_frees, 0u);
  EXPECT_TRUE(boot.OfKind("blt").empty());
  EXPECT_TRUE(boot.OfKind("console_op").empty());  // the console is left as it was
  const auto events = EventsOf(boot, {"console", "stall", "timer", "image_return"});
  std::vector<std::string> order;
  for (const auto& e : events) {
    order.push_back(e["kind"].get<std::string>() + (e.contains("action") ? " " + e["action"].get<std::string>() : ""));
  }
  // The message, 10 s (two ticks of the timer read the charge), the close, the return.
  EXPECT_EQ(order, (std::vector<std::string>{"console", "console", "stall", "timer create", "timer set", "console",
                                              "stall", "timer notify", "timer notify", "timer notify", "timer notify",
                                              "timer notify", "timer close", "image_return"}));
}

TEST(ChargeWait, NoGraphicsOutputWithTheLimitReachedDuringTheStallClosesTheTimerOnce) {
  Boot boot = BootScenario(
      GateScenario(20, 1, R"({"soc": 19, "soc_per_second": 0.1, "charger_status": 1})", R"(, "gop": null)"));
  EXPECT_EQ(boot.result.outcome, Outcome::Boot);
  // The notification cancels during the stall; the gate closes after it.
  const auto events = boot.board().trace().Events();
  EXPECT_EQ(CountCancels(events), 1u);
  EXPECT_EQ(CountTimer(boot, "close"), 1u);
  EXPECT_LT(FindCancel(events), Find(events, "timer", "close"));
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
  EXPECT_EQ(boot.result.invalid_frees, 0u);
}

}  // namespace
