// The TSC time base against the simulated ACPI PM timer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hw/module_state.h"
#include "hw/time/time_base.h"
#include "tests/shell/board_fixture.h"
#include "vboard/chip/chip.h"

namespace {

// Wraps the given fields in the scenario's chip object: Chip("\"x\": 1") yields {"chip": {"x":
// 1}}.
std::string Chip(const std::string& fields) { return R"({"chip": {)" + fields + "}}"; }

TEST(TimeBase, CalibrationLandsWithinATenthOfAPercent) {
  struct Case {
    uint64_t tsc_hz;
    uint32_t pm_start;  // near 0xFFFFFF the 24-bit timer wraps during the measurement
  };
  // From its start the 24-bit timer has 256 ticks left before wrapping at 0xFFFF00, one at
  // 0xFFFFFF and 1600 at 0xFFF9C0; 0 and 0x123456 stay clear.
  const Case cases[] = {{1600000000, 0},        {1600000000, 0xFFFF00}, {2400000000, 0xFFFFFF},
                        {19200000, 0x123456},   {3333333333, 0xFFF9C0}};
  for (const Case& c : cases) {
    // Each case builds its own fixture, so the board, clock and module state start fresh for every
    // frequency.
    BoardFixture fixture(Chip("\"tsc_hz\": " + std::to_string(c.tsc_hz) +
                              ", \"pm_timer_start\": " + std::to_string(c.pm_start)));
    const uint64_t start_ps = fixture.board().clock().NowPs();
    const uint64_t measured = CalibrateTscFrequency();
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(c.tsc_hz), c.tsc_hz * 0.001)
        << "tsc " << c.tsc_hz << " pm start " << c.pm_start;
    // The loop ended only after more than 3579 ticks had passed, not at the wrap.
    const double elapsed_ticks =
        static_cast<double>(fixture.board().clock().NowPs() - start_ps) * vboard::kPmTimerHz / 1e12;
    // Elapsed picoseconds times kPmTimerHz over 1e12 gives timer ticks; the window up to 3590
    // allows about eleven ticks of overshoot past the threshold.
    EXPECT_GT(elapsed_ticks, 3579.0);
    EXPECT_LT(elapsed_ticks, 3590.0);
  }
}

// Each block owns its fixture, so the first board is unbound and destroyed before the second
// binds.
TEST(TimeBase, DecodeEnableIsWrittenOnlyWhenClear) {
  {
    BoardFixture fixture(Chip("\"pm_decode_enabled\": true"));
    CalibrateTscFrequency();
    EXPECT_TRUE(fixture.board().trace().OfKind("mmio_write").empty());
  }
  {
    BoardFixture fixture(Chip("\"pm_decode_enabled\": false"));
    const uint64_t measured = CalibrateTscFrequency();
    const auto writes = fixture.board().trace().OfKind("mmio_write");
    ASSERT_EQ(writes.size(), 1u);
    // When decode is clear, exactly one 16-bit write of the expected value goes to that address,
    // and calibration still measures correctly afterwards.
    EXPECT_EQ(writes[0]["address"], 0xE00F8040u);
    EXPECT_EQ(writes[0]["width"], 16);
    EXPECT_EQ(writes[0]["value"], 0x402);
    EXPECT_NEAR(static_cast<double>(measured), 1.6e9, 1.6e6);
  }
}

// The firmware starts with a published frequency table; adopting it allocates no pool and installs
// no table.
TEST(TimeBase, PresentTableIsAdoptedWithoutMeasuringOrAllocating) {
  BoardFixture fixture(R"({"firmware": {"tsc_table": 2000000000}})");
  const uint64_t before = fixture.board().clock().NowPs();
  EXPECT_EQ(InitTimeBase(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetTscFrequency(), 2000000000u);
  EXPECT_EQ(fixture.firmware().PoolAllocations(), 0u);
  EXPECT_TRUE(fixture.board().trace().OfKind("config_table").empty());
  EXPECT_LT(fixture.board().clock().NowPs() - before, 10 * vboard::kPsPerUs);  // no PM timer polling
}

// Without a table, the time base measures and installs exactly one configuration table holding its
// measurement.
TEST(TimeBase, AbsentTableIsMeasuredAndPublished) {
  BoardFixture fixture("{}");
  EXPECT_EQ(InitTimeBase(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NEAR(static_cast<double>(GetTscFrequency()), 1.6e9, 1.6e6);
  EXPECT_EQ(fixture.board().trace().OfKind("config_table").size(), 1u);
  EXPECT_EQ(fixture.firmware().LeakedAllocations(), 0u);  // the block is the table's
}

// The first pool allocation fails, so there is no block to publish; the measured frequency is
// still used and the system table keeps its one entry.
TEST(TimeBase, FailedAllocationKeepsTheMeasurementWithoutATable) {
  BoardFixture fixture(R"({"firmware": {"pool_fail_at": 1}})");
  EXPECT_EQ(InitTimeBase(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NEAR(static_cast<double>(GetTscFrequency()), 1.6e9, 1.6e6);
  EXPECT_TRUE(fixture.board().trace().OfKind("config_table").empty());
  EXPECT_EQ(fixture.firmware().SystemTable()->NumberOfTableEntries, 1u);  // only the HOB list
}

// The first InstallConfigurationTable call fails; the one block allocated for it goes back to the
// pool, counted neither as a leak nor as an invalid free.
TEST(TimeBase, TableTheFirmwareRefusesIsReturnedToThePool) {
  BoardFixture fixture(R"({"firmware": {"faults": [{"service": "BootServices.InstallConfigurationTable",
                                                    "call": 1, "status": "EFI_OUT_OF_RESOURCES"}]}})");
  EXPECT_EQ(InitTimeBase(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NEAR(static_cast<double>(GetTscFrequency()), 1.6e9, 1.6e6);  // the measurement still serves this image
  EXPECT_EQ(fixture.firmware().SystemTable()->NumberOfTableEntries, 1u);  // only the HOB list
  EXPECT_EQ(fixture.firmware().PoolAllocations(), 1u);
  EXPECT_EQ(fixture.firmware().LeakedAllocations(), 0u);
  EXPECT_EQ(fixture.firmware().InvalidFrees(), 0u);
}

// With no PM timer the count never moves, so calibration gives up after its poll bound, returns 0,
// and InitTimeBase falls back to kFallbackTscFrequency.
TEST(TimeBase, TimerThatNeverCountsEndsTheMeasurementAtItsBound) {
  BoardFixture fixture(Chip("\"pm_timer_present\": false"));
  const uint64_t before = fixture.board().clock().NowPs();
  EXPECT_EQ(CalibrateTscFrequency(), 0u);
  // kPmTimerMaxPolls reads of a 1 us port, each followed by a pause.
  const double elapsed_s = static_cast<double>(fixture.board().clock().NowPs() - before) / 1e12;
  EXPECT_NEAR(elapsed_s, kPmTimerMaxPolls * 1.1e-6, 0.01);
  EXPECT_EQ(InitTimeBase(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetTscFrequency(), kFallbackTscFrequency);
  EXPECT_TRUE(fixture.board().trace().OfKind("config_table").empty());  // no guess is published
  EXPECT_EQ(fixture.firmware().PoolAllocations(), 0u);
}

TEST(TimeBase, DelayWaitsTheTicksItWasAskedFor) {
  BoardFixture fixture(Chip("\"tsc_hz\": 2000000000"));
  TscFrequency = 2000000000;
  vboard::Chip& chip = fixture.board().chip();
  const uint64_t start = chip.TscNow();
  // Ten microseconds at 2e9 Hz are 20000 TSC ticks; the call returns the microseconds it was
  // given.
  EXPECT_EQ(DelayMicroseconds(10), 10u);
  const uint64_t waited = chip.TscNow() - start;
  EXPECT_GT(waited, 20000u);
  EXPECT_LT(waited, 20000u + 400u);  // overshoot of at most a few spin iterations
  const uint64_t zero_start = chip.TscNow();
  DelayMicroseconds(0);
  // A zero delay computes no ticks and returns within 1000.
  EXPECT_LT(chip.TscNow() - zero_start, 1000u);
  // Before the time base exists a delay computes no ticks.
  TscFrequency = 0;
  const uint64_t early = chip.TscNow();
  DelayMicroseconds(1000);
  // With frequency 0, 1000 us times 0 Hz is 0 ticks, so nothing is waited.
  EXPECT_LT(chip.TscNow() - early, 1000u);
}

}  // namespace
