// The register primitives, the semaphore rule of the guarded ones, and the
// register-initialisation applier.
#include <gtest/gtest.h>

#include <optional>

#include "hw/message_bus/bus_semaphore.h"
#include "hw/message_bus/sideband_access.h"
#include "pmic/pmic_register_access.h"
#include "pmic/pmic_set0.h"
#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace register_access_cases {

using pmic_test::Devices;
using pmic_test::PmicBoard;
using pmic_test::SemaphoreRequests;
using pmic_test::Show;
using testing_support::HwAccess;

constexpr PmicDevice kMain6 = {6, 0x6E};
constexpr PmicDevice kSecond2 = {2, 0x6B};

TEST(PmicRead, GivesTheByteOrAllOnesWhenTheTransferFails) {
  PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x10": "0x5A"}, "nak_reads": ["0x11"]},
                           {"controller": 2, "address": "0x6B", "nak": true}])"));
  EXPECT_EQ(PmicRead(kMain6, 0x10), 0x5A);
  EXPECT_EQ(PmicRead(kMain6, 0x11), kPmicFailedReadValue);  // the read refused
  EXPECT_EQ(PmicRead(kSecond2, 0x10), kPmicFailedReadValue);  // the device does not answer
  EXPECT_EQ(PmicRead({6, 0x70}, 0x10), kPmicFailedReadValue);  // no such device
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:10=5A", "P6E:11", "NAK6E", "NAK6B", "NAK70"}));
}

TEST(PmicWrite, UnguardedReportsTheTransferGuardedAlwaysSucceeds) {
  PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E"}, {"controller": 2, "address": "0x6B", "nak": true}])"));
  EXPECT_EQ(PmicWrite(kMain6, 0x20, 0x11), EFI_SUCCESS);
  EXPECT_EQ(PmicWrite(kSecond2, 0x20, 0x11), EFI_DEVICE_ERROR);
  EXPECT_EQ(PmicWriteGuarded(kSecond2, 0x20, 0x11), EFI_SUCCESS);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6E:20=11", "NAK6B", "NAK6B"}));
  EXPECT_EQ(hw.Register(6, 0x6E, 0x20), 0x11);
}

// A device that refuses the register byte, or the data byte, of a write:
// the abort comes a byte after the command left the FIFO. The write fails,
// writes nothing, and lets go of the semaphore it took; the next write goes
// through.
TEST(PmicWrite, RefusedByteFailsTheWriteAndReleasesTheSemaphore) {
  for (const char* refusal : {"nak_registers", "nak_data"}) {
    PmicBoard hw(Devices(std::string(R"([{"controller": 6, "address": "0x6E", "registers": {"0x20": "0x5A"}, ")") +
                         refusal + R"(": ["0x20"]}])"));
    EXPECT_EQ(PmicWrite(kMain6, 0x20, 0x11), EFI_DEVICE_ERROR) << refusal;
    EXPECT_EQ(SidebandRead(kSidebandPort, kSemaphoreRegister) & kSemaphoreOwned, 0u) << refusal;
    EXPECT_EQ(hw.Register(6, 0x6E, 0x20), 0x5A) << refusal;
    EXPECT_EQ(PmicWrite(kMain6, 0x21, 0x22), EFI_SUCCESS) << refusal;
    EXPECT_EQ(hw.Register(6, 0x6E, 0x21), 0x22) << refusal;
    EXPECT_EQ(SemaphoreRequests(hw.Events()), 2u) << refusal;
  }
}

// Controller 2 is never arbitrated by the transfer layer, so every semaphore
// call around these accesses is the primitive's own.
TEST(GuardRule, OnlySteppingsAboveOneTakeTheSemaphoreAroundEachAccess) {
  struct Case {
    const char* revision;
    int stepping;
    size_t requests;
  };
  const Case cases[] = {{"0x00", 0, 0}, {"0x04", 1, 0}, {"0x08", 2, 1}, {"0x11", 8, 1}};
  for (const Case& c : cases) {
    PmicBoard hw(Devices(R"([{"controller": 2, "address": "0x6B", "registers": {"0x08": "0x80"}}])",
                         R"("chip": {"revision": ")" + std::string(c.revision) + R"("})"));
    EXPECT_EQ(PmicReadGuarded(kSecond2, 0x08), 0x80) << c.stepping;
    EXPECT_EQ(PmicWriteGuarded(kSecond2, 0x09, 0x12), EFI_SUCCESS) << c.stepping;
    const auto events = hw.Events();
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6B:08=80", "W6B:09=12"})) << c.stepping;
    EXPECT_EQ(SemaphoreRequests(events), 2 * c.requests) << c.stepping;
    // Each hold ends before the next access and after its own: request,
    // access, release, in that order.
    std::vector<std::string> order;
    for (const auto& e : events) {
      if (e["kind"] == "i2c") order.push_back("access");
      if (e["kind"] == "sideband" && e["register"] == 0x10E && e["op"] == "write") {
        order.push_back((e["value"].get<uint32_t>() & 2) ? "request" : "release");
      }
    }
    const std::vector<std::string> guarded = {"request", "access", "release", "request", "access", "release"};
    const std::vector<std::string> plain = {"access", "access"};
    EXPECT_EQ(order, c.requests ? guarded : plain) << c.stepping;
  }
}

TEST(GuardRule, SemaphoreNeverGrantedResetsThePlatformAndTheAccessStillFollows) {
  PmicBoard hw(Devices(R"([{"controller": 2, "address": "0x6B"}])",
                       R"("chip": {"revision": "0x08", "semaphore": {"grant_after_us": null}})"));
  const double start = hw.NowUs();
  // The reset takes effect 10 us after the reset bytes, while the write goes on.
  EXPECT_THROW(PmicWriteGuarded(kSecond2, 0x09, 0x12), vboard::BoardHalt);
  std::vector<uint64_t> reset_bytes;
  for (const auto& a : hw.accesses()) {
    if (a.kind == HwAccess::PortWrite && a.address == 0xCF9) reset_bytes.push_back(a.value);
  }
  EXPECT_EQ(reset_bytes, (std::vector<uint64_t>{0x02, 0x0E}));
  // After the whole semaphore wait of 3000 polls 10 us apart.
  EXPECT_GT(hw.NowUs() - start, 30000.0);
  EXPECT_LT(hw.NowUs() - start, 32000.0);
  EXPECT_EQ(hw.Trace("reset").size(), 1u);
}

// The applier on set 0's main device: every entry reads its register, and
// writes the new value unless it asks for nothing.
TEST(ApplyInitTable, EachModeComputesItsValueFromTheRegister) {
  struct Case {
    UINT32 mode;
    UINT8 mask, value, old;
    std::optional<UINT8> written;
  };
  const Case cases[] = {
      {RegInitMerge, 0x0F, 0x03, 0xA5, 0xA3}, {RegInitAnd, 0x0F, 0x03, 0xFF, 0x03}, {RegInitOr, 0x0C, 0xFF, 0x40, 0x4C},
      {RegInitClear, 0x81, 0x00, 0xFF, 0x7E}, {RegInitClear, 0x81, 0x81, 0xFF, 0x7E},  // the value is ignored
      {RegInitMerge, 0x00, 0xFF, 0x12, std::nullopt},                                    // mask 0: read only
      {RegInitOr, 0x00, 0xFF, 0x12, std::nullopt},
      {4, 0xFF, 0xFF, 0x12, std::nullopt},                                               // unknown modes: read only
      {0xFFFFFFFF, 0xFF, 0xFF, 0x12, std::nullopt},
  };
  for (const Case& c : cases) {
    PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x40": )" + std::to_string(c.old) + "}}]"));
    const RegisterInitEntry entry = {0x40, c.mode, c.mask, c.value};
    EXPECT_EQ(kPmicSet0.ApplyInitTable(&entry, 1), EFI_SUCCESS);
    std::vector<std::string> expected = {"R6E:40=" + pmic_test::Hex(c.old)};
    if (c.written) expected.push_back("W6E:40=" + pmic_test::Hex(*c.written));
    EXPECT_EQ(hw.Take(), expected) << "mode " << c.mode << " mask " << int(c.mask);
  }
}

TEST(ApplyInitTable, AFailedReadMergesIntoAllOnes) {
  PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x40": "0x00"}, "nak_reads": ["0x40"]}])"));
  const RegisterInitEntry entry = {0x40, RegInitClear, 0x01, 0x00};
  EXPECT_EQ(kPmicSet0.ApplyInitTable(&entry, 1), EFI_SUCCESS);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"P6E:40", "NAK6E", "W6E:40=FE"}));
}

TEST(ApplyInitTable, EntriesRunInOrderAndFailedWritesDoNotStopTheTable) {
  const RegisterInitEntry table[] = {{0x02, RegInitOr, 0xF0, 0x10}, {0x01, RegInitMerge, 0xFF, 0x33}};
  {
    PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x01": 1, "0x02": 2}}])"));
    EXPECT_EQ(kPmicSet0.ApplyInitTable(table, 2), EFI_SUCCESS);
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:02=02", "W6E:02=12", "R6E:01=01", "W6E:01=33"}));
  }
  PmicBoard absent(Devices("[]"));
  EXPECT_EQ(kPmicSet0.ApplyInitTable(table, 2), EFI_SUCCESS);
  EXPECT_EQ(absent.Take(), (std::vector<std::string>{"NAK6E", "NAK6E", "NAK6E", "NAK6E"}));
}

TEST(ApplyInitTable, CountZeroTouchesNoDevice) {
  const RegisterInitEntry entry = {0x40, RegInitMerge, 0xFF, 0x12};
  for (const auto* set : {&kPmicSet0, &kPmicSet1, &kPmicSet2}) {
    PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E"}, {"controller": 6, "address": "0x5E"}])"));
    EXPECT_EQ(set->ApplyInitTable(&entry, 0), EFI_SUCCESS);
    EXPECT_TRUE(hw.Trace("i2c").empty());
    EXPECT_TRUE(hw.Trace("i2c_cmd").empty());
    // The guarded instances still apply the guard rule (stepping 8 here); set 0 takes nothing.
    EXPECT_EQ(SemaphoreRequests(hw.Events()), set == &kPmicSet0 ? 0u : 1u);
  }
}

TEST(ApplyInitTable, GuardedInstancesHoldTheSemaphoreOnceForTheWholeTable) {
  struct Case {
    const PmicOperations* set;
    const char* device;
  };
  for (const Case& c : {Case{&kPmicSet1, "0x5E"}, Case{&kPmicSet2, "0x34"}}) {
    PmicBoard hw(Devices(R"([{"controller": 6, "address": ")" + std::string(c.device) + R"("}])"));
    const RegisterInitEntry table[] = {{0x01, RegInitMerge, 0xFF, 1}, {0x02, RegInitMerge, 0xFF, 2}, {0x03, RegInitMerge, 0xFF, 3}};
    EXPECT_EQ(c.set->ApplyInitTable(table, 3), EFI_SUCCESS);
    EXPECT_EQ(hw.Take().size(), 6u) << c.device;
    EXPECT_EQ(SemaphoreRequests(hw.Events()), 1u) << c.device;
    // And let go of it at the end.
    EXPECT_EQ(hw.sideband().Get(4, 0x10E) & 1u, 0u);
  }
}

}  // namespace register_access_cases
}  // namespace
