// Board type 4: no I2C device; Initialize writes the sideband register block
// and every other slot gives a fixed answer.
#include <gtest/gtest.h>

#include "pmic/pmic_set4.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace set4_cases {

using pmic_test::Devices;
using pmic_test::PmicBoard;
using pmic_test::Show;

const PmicOperations& kSet = kPmicSet4;

// Initialize writes port 4 sideband registers 0x104 through 0x10E in order. 0x104 gets
// kPmicSet4SidebandBlockStart and the other ten get 0. No I2C command is issued, even with devices
// present.
TEST(PmicSet4, InitializeWritesElevenSidebandRegistersAndNoDevice) {
  PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E"}, {"controller": 6, "address": "0x5E"}])"));
  EXPECT_EQ(kSet.Initialize(), EFI_SUCCESS);
  std::vector<uint32_t> registers;
  for (const auto& e : hw.Trace("sideband")) {
    EXPECT_EQ(e["op"], "write");
    EXPECT_EQ(e["port"], 4);
    EXPECT_EQ(e["value"], e["register"] == 0x104 ? kPmicSet4SidebandBlockStart : 0u);
    registers.push_back(e["register"]);
  }
  EXPECT_EQ(registers, (std::vector<uint32_t>{0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x10D, 0x10E}));
  EXPECT_TRUE(hw.Trace("i2c_cmd").empty());
}

// Every other operation answers without touching the bus. Reads and conversions give 0, all five
// status tests give TRUE, and CheckMeasurement gives FALSE. Output pointers keep their values, and
// the init table is not applied, so register 0x10 keeps 0x5A.
TEST(PmicSet4, FixedAnswersWithoutAnyBusAccess) {
  PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x10": "0x5A"}}])"));
  EXPECT_EQ(kSet.ReadRegister(0x10), 0);
  EXPECT_EQ(kSet.WriteRegister(0x10, 1), EFI_SUCCESS);
  EXPECT_EQ(kSet.ApplySettingsA(), EFI_SUCCESS);
  const RegisterInitEntry entry = {0x10, RegInitMerge, 0xFF, 0x12};
  EXPECT_EQ(kSet.ApplyInitTable(&entry, 1), EFI_SUCCESS);  // not applied
  for (BOOLEAN (*test)() : {kSet.TestStatusA, kSet.TestStatusB, kSet.TestStatusC, kSet.TestStatusD, kSet.TestStatusE}) {
    EXPECT_EQ(test(), TRUE);
  }
  EXPECT_EQ(kSet.CheckMeasurement(), FALSE);
  EXPECT_EQ(kSet.GetEventWord(), 0);
  EXPECT_EQ(kSet.ReadConversionA(), 0);
  EXPECT_EQ(kSet.ReadConversionB(), 0);
  UINT8 flags = 0x5A;
  EXPECT_EQ(kSet.GetEventFlags(&flags), EFI_SUCCESS);
  EXPECT_EQ(flags, 0x5A);
  UINT8 first = 0xA1, second = 0xB2;
  EXPECT_EQ(kSet.GetDeviceId(&first, &second), EFI_SUCCESS);
  EXPECT_EQ(first, 0xA1);
  EXPECT_EQ(second, 0xB2);
  kSet.ClearEventFlags();
  kSet.ClearEventWord();
  EXPECT_TRUE(hw.accesses().empty());
  EXPECT_EQ(hw.Register(6, 0x6E, 0x10), 0x5A);
}

}  // namespace set4_cases
}  // namespace
