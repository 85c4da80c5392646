// The message bus, the bus semaphore, the register block, the power-control
// sequences and the platform reset.
#include <gtest/gtest.h>

#include "hw/message_bus/bus_semaphore.h"
#include "hw/message_bus/sideband_access.h"
#include "hw/power/platform_reset.h"
#include "hw/power/power_control.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;
using testing_support::HwAccess;

// Addresses of the control, data and extended-address access registers; the tests below check the
// order in which these are written.
constexpr uint64_t kControl = 0xE00000D0, kData = 0xE00000D4, kExtended = 0xE00000D8;

// Flattens every MMIO write recorded since the board was built or last cleared into (address,
// value) pairs, so a whole write sequence can be compared in one expectation.
std::vector<std::pair<uint64_t, uint64_t>> Writes(const DriverBoard& hw) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& a : hw.MmioWrites()) out.emplace_back(a.address, a.value);
  return out;
}

TEST(Sideband, ControlWordsAndTheOrderOfTheAccessRegisters) {
  struct Case {
    UINT32 reg;
    UINT32 extended;
    UINT32 read_word;
    UINT32 write_word;
  };
  // The read and write words differ only in their top byte (0x06 or 0x07). The register's low byte
  // sits in bits 8 to 15 and the port in bits 16 to 23, while the register's upper bits go to the
  // extended register. For example, 0x137 gives extended 0x100 and word 0x060437F0.
  const Case cases[] = {
      {0x10E, 0x100, 0x06040EF0, 0x07040EF0},
      {0x104, 0x100, 0x060404F0, 0x070404F0},
      {0x06, 0x000, 0x060406F0, 0x070406F0},
      {0x137, 0x100, 0x060437F0, 0x070437F0},
  };
  for (const Case& c : cases) {
    // The JSON presets for 0x137 and 0x06 are overwritten by the Set below, so every read still
    // returns 0x12345678.
    DriverBoard hw(R"({"sideband": {"0x137": "0x64000000", "0x06": 7}})");
    hw.sideband().Set(4, c.reg, 0x12345678);
    EXPECT_EQ(SidebandRead(4, c.reg), 0x12345678u);
    // A read writes only the extended register and then the control word; the data register is
    // read after both.
    EXPECT_EQ(Writes(hw), (std::vector<std::pair<uint64_t, uint64_t>>{{kExtended, c.extended}, {kControl, c.read_word}}));
    EXPECT_EQ(hw.MmioReads().back().address, kData);
    // Dropping the read's accesses leaves only the writes made by SidebandWrite for the next
    // comparison.
    hw.ClearAccesses();
    SidebandWrite(4, c.reg, 0xCAFEF00D);
    // The data is in place before the control write starts the operation.
    EXPECT_EQ(Writes(hw), (std::vector<std::pair<uint64_t, uint64_t>>{
                              {kExtended, c.extended}, {kData, 0xCAFEF00D}, {kControl, c.write_word}}));
    EXPECT_EQ(hw.sideband().Get(4, c.reg), 0xCAFEF00Du);
  }
}

// Keeps only the sideband trace entries for register 0x10E, the semaphore register in these tests.
std::vector<vboard::Json> SemaphoreOps(const DriverBoard& hw) {
  std::vector<vboard::Json> out;
  for (const auto& e : hw.Trace("sideband")) {
    if (e["register"] == 0x10E) out.push_back(e);
  }
  return out;
}

// With an immediate grant, acquisition takes exactly three operations: a read, a request write of
// 2, and one poll that sees bit 0 set. Finishing within two intervals rules out a second poll.
TEST(BusSemaphore, GrantedAtOnceAfterOneWait) {
  DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": 0}}})");
  const double start = hw.NowUs();
  EXPECT_EQ(AcquireBusSemaphore(), EFI_SUCCESS);
  const auto ops = SemaphoreOps(hw);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0]["op"], "read");
  EXPECT_EQ(ops[1]["op"], "write");
  EXPECT_EQ(ops[1]["value"], 2);
  EXPECT_EQ(ops[2]["op"], "read");
  EXPECT_EQ(ops[2]["value"].get<uint32_t>() & 1u, 1u);
  // The only check came after one wait.
  EXPECT_GE(ops[2]["t_us"].get<double>() - ops[1]["t_us"].get<double>(), kSemaphorePollIntervalUs);
  EXPECT_LT(hw.NowUs() - start, 2.0 * kSemaphorePollIntervalUs);
}

// The range of 9 to 11 polls allows for where the 95 µs grant falls relative to the poll ticks.
TEST(BusSemaphore, GrantedAfterADelay) {
  DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": 95}}})");
  EXPECT_EQ(AcquireBusSemaphore(), EFI_SUCCESS);
  const auto ops = SemaphoreOps(hw);
  // One read and one write, then about ten polls.
  EXPECT_GE(ops.size(), 2u + 9u);
  EXPECT_LE(ops.size(), 2u + 11u);
}

// The preset 0x80 shows that the request ORs bit 1 into the value it read (0x80 becomes 0x82) and
// keeps the other bits. After the poll limit runs out, that value is written back unchanged and
// read once more. The elapsed time must cover every poll interval and stay below 1.2 times that
// bound.
TEST(BusSemaphore, NeverGrantedWaitsTheBoundThenHandsBackAndTimesOut) {
  DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": null}}, "sideband": {"0x10E": "0x80"}})");
  const double start = hw.NowUs();
  EXPECT_EQ(AcquireBusSemaphore(), kSemaphoreTimeoutStatus);
  EXPECT_EQ(kSemaphoreTimeoutStatus, EFI_TIMEOUT);
  const auto ops = SemaphoreOps(hw);
  // Read, request, kSemaphorePollLimit polls, the value handed back, one more read.
  ASSERT_EQ(ops.size(), 1u + 1u + kSemaphorePollLimit + 1u + 1u);
  EXPECT_EQ(ops[1]["value"], 0x82);
  EXPECT_EQ(ops[ops.size() - 2]["op"], "write");
  EXPECT_EQ(ops[ops.size() - 2]["value"], 0x82);  // the last value, bit 0 clear, request kept
  EXPECT_EQ(ops.back()["op"], "read");
  const double waited = hw.NowUs() - start;
  EXPECT_GE(waited, kSemaphorePollLimit * kSemaphorePollIntervalUs);
  EXPECT_LT(waited, kSemaphorePollLimit * kSemaphorePollIntervalUs * 1.2);
}

// Release clears only bit 0 (0x...A7 to 0x...A6), and withdraw clears bits 0 and 1 (to 0x...A4).
// Releasing when bit 0 is already clear still does one read and one write but leaves the value
// unchanged.
TEST(BusSemaphore, ReleaseAndWithdrawClearOnlyTheirBits) {
  struct Case {
    const char* name;
    VOID (*operation)();
    UINT32 before;
    UINT32 after;
  };
  const Case cases[] = {
      {"release", [] { ReleaseBusSemaphore(); }, 0xA5A5A5A7, 0xA5A5A5A6},
      {"release not owned", [] { ReleaseBusSemaphore(); }, 0xFFFFFFFE, 0xFFFFFFFE},
      {"withdraw", WithdrawBusSemaphoreRequest, 0xA5A5A5A7, 0xA5A5A5A4},
  };
  for (const Case& c : cases) {
    DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": null}}})");
    hw.sideband().Set(4, 0x10E, c.before);
    c.operation();
    EXPECT_EQ(hw.sideband().Get(4, 0x10E), c.after) << c.name;
    EXPECT_EQ(SemaphoreOps(hw).size(), 2u) << c.name;
  }
  // A release on a board with no presets still reports EFI_SUCCESS.
  DriverBoard hw("{}");
  EXPECT_EQ(ReleaseBusSemaphore(), EFI_SUCCESS);
}

// Any nonzero policy flag makes the first write 0, even when the start value differs. A null flag
// behaves like 0 and keeps the start value.
TEST(InitSidebandRegisterBlock, PolicyFlagChoosesTheFirstValue) {
  struct Case {
    const char* policy_flag;
    UINT32 start;
    UINT32 first;
  };
  const Case cases[] = {
      {"0", 0xF5A00, 0xF5A00},
      {"1", 0xF5A00, 0},
      {"255", 0xF0000, 0},
      {"null", 0xF0000, 0xF0000},  // no policy driver: nobody asked for 0
  };
  for (const Case& c : cases) {
    DriverBoard hw(std::string(R"({"firmware": {"policy_flag": )") + c.policy_flag +
                   R"(}, "sideband": {"0x105": 9, "0x10E": 3}})");
    InitSidebandRegisterBlock(c.start);
    const auto ops = hw.Trace("sideband");
    // Eleven writes cover registers 0x104 through 0x10E in ascending order. Every write after the
    // first is 0, so the presets for 0x105 and 0x10E end up cleared.
    ASSERT_EQ(ops.size(), 11u) << c.policy_flag;
    for (size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ(ops[i]["op"], "write");
      EXPECT_EQ(ops[i]["register"], 0x104 + i);
      EXPECT_EQ(ops[i]["value"], i == 0 ? c.first : 0u) << c.policy_flag << " " << i;
    }
    // Every write sets the extended address again.
    size_t extended = 0;
    for (const auto& w : hw.MmioWrites()) extended += (w.address == kExtended && w.value == 0x100) ? 1 : 0;
    EXPECT_EQ(extended, 11u);
    EXPECT_EQ(hw.sideband().Get(4, 0x10E), 0u);
  }
}

// Every case starts from 0x06 = 0x08000001, 0x07 = 0x10 and PM register 0xBC = 0x1. Where a
// sequence runs, bit 27 of 0x06 is swapped for bit 26. The plain sequence sets PM bits 1 and 2
// (giving 0x7). The stepped sequence with revision 0x08 or 0x40 also sets bit 8 of 0x07 and PM bit
// 1 (giving 0x3). With revision 0x00 or 0x04 it changes nothing.
TEST(PowerControl, SequencesByStepping) {
  struct Case {
    const char* name;
    const char* revision;
    EFI_STATUS (*operation)();
    UINT32 reg06_after;
    UINT32 reg07_after;
    UINT32 pm_after;
    size_t sideband_ops;
  };
  // Before: port 4 0x06 = 0x0800_0001 (bit 27 set), 0x07 = 0x10, 0xFED030BC = 0x1.
  const Case cases[] = {
      {"plain", "0x04", SetPowerControlBits, 0x04000001, 0x10, 0x7, 2},
      {"stepped on 1", "0x04", SetPowerControlBitsStepped, 0x08000001, 0x10, 0x1, 0},
      {"stepped on 0", "0x00", SetPowerControlBitsStepped, 0x08000001, 0x10, 0x1, 0},
      {"stepped on 2", "0x08", SetPowerControlBitsStepped, 0x04000001, 0x110, 0x3, 4},
      {"stepped on 32", "0x40", SetPowerControlBitsStepped, 0x04000001, 0x110, 0x3, 4},
  };
  for (const Case& c : cases) {
    DriverBoard hw(std::string(R"({"chip": {"revision": ")") + c.revision +
                   R"("}, "sideband": {"0x06": "0x08000001", "0x07": "0x10"}})");
    hw.chip().pmc().Set32(0xBC, 0x1);
    EXPECT_EQ(c.operation(), EFI_SUCCESS) << c.name;
    EXPECT_EQ(hw.sideband().Get(4, 0x06), c.reg06_after) << c.name;
    EXPECT_EQ(hw.sideband().Get(4, 0x07), c.reg07_after) << c.name;
    EXPECT_EQ(hw.chip().pmc().Get32(0xBC), c.pm_after) << c.name;
    EXPECT_EQ(hw.Trace("sideband").size(), c.sideband_ops) << c.name;
    const auto pm_writes = hw.Within(HwAccess::MmioWrite, 0xFED030BC, 4);
    // A PM value still at 0x1 means the register was never written; any other value comes from
    // exactly one write.
    EXPECT_EQ(pm_writes.size(), c.pm_after == 0x1 ? 0u : 1u) << c.name;
    if (c.sideband_ops == 0) {
      // Only the revision register was read.
      ASSERT_EQ(hw.MmioReads().size(), 1u) << c.name;
      // A stepping that needs no change reads only the revision register at 0xE00F8008.
      EXPECT_EQ(hw.MmioReads()[0].address, 0xE00F8008u);
    }
  }
}

// The reset is two 8-bit writes to port 0xCF9, first 0x02 and then 0x0E. After that, advancing the
// board 100 µs must throw BoardHalt with a Reset outcome. If nothing is thrown, the test fails
// through ADD_FAILURE.
TEST(PlatformReset, TwoBytesToTheResetPortThenTheBoardResets) {
  DriverBoard hw("{}");
  PlatformReset();
  const auto writes = hw.Trace("io_write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["port"], 0xCF9);
  EXPECT_EQ(writes[0]["value"], 0x02);
  EXPECT_EQ(writes[1]["port"], 0xCF9);
  EXPECT_EQ(writes[1]["value"], 0x0E);
  EXPECT_EQ(writes[0]["width"], 8);
  try {
    hw.board().Advance(100 * vboard::kPsPerUs);
    ADD_FAILURE() << "the board did not reset";
  } catch (const vboard::BoardHalt& halt) {
    EXPECT_EQ(halt.outcome, vboard::Outcome::Reset);
  }
}

}  // namespace
