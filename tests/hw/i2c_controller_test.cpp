// Controller discovery and set-up: windows from PCI configuration or the
// controller-address area, disabled and hidden functions, the enable
// handshake and the bus timing.
#include <gtest/gtest.h>

#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;
using testing_support::HwAccess;

// Configuration space of controller 0; the other controllers' functions follow it 0x1000 apart
// (controller 1 at 0xE00C2000 and controller 2 at 0xE00C3000 in the other I2C tests), so each
// test's expected BAR and command addresses are offsets from here.
constexpr uint64_t kConfig0 = 0xE00C1000;  // controller 0: bus 0, device 24, function 1

TEST(PrepareI2cController, DisabledControllerIsNotReadyAndNothingIsWritten) {
  // Controller n's disable bit is bit 25 + n, so 0x08000000 (bit 27) marks controller 2. A
  // disabled controller is refused before any configuration read or window write.
  DriverBoard hw(R"({"chip": {"function_disable": "0x08000000"}})");  // bit 27: controller 2
  EXPECT_EQ(PrepareI2cController(2), EFI_NOT_READY);
  EXPECT_TRUE(hw.MmioWrites().empty());
  // Only the function-disable pointer and register were read.
  ASSERT_EQ(hw.MmioReads().size(), 2u);
  // The pointer is read first and the disable register second. Any other access, such as a
  // configuration read of controller 2, would make this count three.
  EXPECT_EQ(hw.MmioReads()[0].address, 0xE00F8044u);
  EXPECT_EQ(hw.MmioReads()[1].address, 0xFED03034u);
  // Its neighbours are not disabled.
  EXPECT_EQ(PrepareI2cController(1), EFI_SUCCESS);
  EXPECT_EQ(PrepareI2cController(3), EFI_SUCCESS);
}

TEST(PrepareI2cController, EachControllerHasItsOwnDisableBit) {
  for (UINT8 n = 0; n < kI2cControllerCount; ++n) {
    // The mask goes into the scenario as a decimal number. For n = 0 it is 1 << 25 = 33554432.
    DriverBoard hw(R"({"chip": {"function_disable": )" + std::to_string(1u << (25 + n)) + "}}");
    for (UINT8 other = 0; other < kI2cControllerCount; ++other) {
      EXPECT_EQ(PrepareI2cController(other), other == n ? EFI_NOT_READY : EFI_SUCCESS) << int(n) << " " << int(other);
    }
  }
}

TEST(PrepareI2cController, HiddenFunctionTakesItsWindowFromTheProtocolArea) {
  DriverBoard hw(R"({"chip": {"pci_hidden": [0]}, "firmware": {"controller_area": {"0": "0xFE913000"}}})");
  EXPECT_EQ(PrepareI2cController(0), EFI_SUCCESS);
  EXPECT_EQ(I2cControllerTable[0].RegisterBase, 0xFE913000u);
  EXPECT_EQ(I2cControllerTable[0].SecondBase, 0xFE918000u);
  // No BAR, command or 0x804 write for a hidden function.
  EXPECT_TRUE(hw.MmioWrites().empty());
}

TEST(PrepareI2cController, HiddenFunctionKeepsTheTableWindowWithoutAnAreaValue) {
  struct Case {
    const char* scenario;
  };
  // Each case leaves no usable entry for controller 3. The first has no area, the second has an
  // entry only for controller 0, and the third has an entry whose low 32 bits are zero, which
  // counts as no value.
  const Case cases[] = {
      {R"({"chip": {"pci_hidden": [3]}})"},                                                     // no protocol
      {R"({"chip": {"pci_hidden": [3]}, "firmware": {"controller_area": {"0": "0xFE913000"}}})"},  // 0 at its offset
      {R"({"chip": {"pci_hidden": [3]}, "firmware": {"controller_area": {"3": "0x100000000"}}})"},  // low half 0
  };
  for (const Case& c : cases) {
    DriverBoard hw(c.scenario);
    EXPECT_EQ(PrepareI2cController(3), EFI_SUCCESS) << c.scenario;
    // Controller 3's table window is 0xFE910000 + 3 * 0x10000.
    EXPECT_EQ(I2cControllerTable[3].RegisterBase, 0xFE940000u) << c.scenario;
    EXPECT_TRUE(hw.MmioWrites().empty()) << c.scenario;
  }
}

TEST(PrepareI2cController, ProgramsTheTableWindowsWhenDecodingIsOff) {
  DriverBoard hw("{}");
  EXPECT_EQ(PrepareI2cController(0), EFI_SUCCESS);
  const auto writes = hw.MmioWrites();
  // The order matters: both BARs first, then the command word with bits 1 and 2 set, and only then
  // the write at 0x804 in the newly decoding window. A 0x804 write made before decoding starts
  // would not reach the controller.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].address, kConfig0 + 0x10);
  EXPECT_EQ(writes[0].value, 0xFE910000u);
  EXPECT_EQ(writes[1].address, kConfig0 + 0x14);
  EXPECT_EQ(writes[1].value, 0xFE918000u);
  EXPECT_EQ(writes[2].address, kConfig0 + 0x04);
  EXPECT_EQ(writes[2].value & 0x6, 0x6u);
  EXPECT_EQ(writes[3].address, 0xFE910804u);
  EXPECT_EQ(writes[3].value, 3u);
  // The controller now decodes there, and the 0x804 write reached it.
  EXPECT_EQ(hw.chip().i2c()->WindowBase(0), 0xFE910000u);
  EXPECT_EQ(hw.controller(0).RegisterValue(0x804), 3u);
}

TEST(PrepareI2cController, AdoptsTheWindowsOfAFunctionAlreadyDecoding) {
  DriverBoard hw(R"({"chip": {"memory_enabled": [{"controller": 5, "bar0": "0xD0000000", "bar1": "0xD0008000"}]}})");
  // When the function already decodes, its BARs replace the table entry and nothing is
  // reprogrammed. The single write is at 0x804, at offset 0x804 of the adopted window.
  EXPECT_EQ(PrepareI2cController(5), EFI_SUCCESS);
  EXPECT_EQ(I2cControllerTable[5].RegisterBase, 0xD0000000u);
  EXPECT_EQ(I2cControllerTable[5].SecondBase, 0xD0008000u);
  const auto writes = hw.MmioWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 0xD0000804u);
  EXPECT_EQ(hw.controller(5).RegisterValue(0x804), 3u);
}

TEST(PrepareI2cController, NumberAboveSixIsRefusedWithoutAnyAccess) {
  DriverBoard hw("{}");
  // Numbers from 7 up are rejected before any access: the status is EFI_INVALID_PARAMETER, the
  // base is 0, and the access log stays empty.
  EXPECT_EQ(PrepareI2cController(7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetI2cControllerBase(7), 0u);
  EXPECT_TRUE(hw.accesses().empty());
}

TEST(GetI2cControllerBase, AreaThenPciThenTable) {
  struct Case {
    const char* name;
    const char* scenario;
    uint64_t base;
    uint64_t table_after;
  };
  // The lookup order is area entry, then decoding BAR, then table. An area value is returned as
  // is, even above 4 GiB (0x1FE913000), and leaves the table unchanged. With an area but no entry,
  // a decoding function's BAR0 is returned and also stored into the table. A function that is not
  // decoding, or is hidden, falls back to the table's 0xFE920000. No case writes anything.
  const Case cases[] = {
      {"no protocol", R"({})", 0, 0xFE920000},
      {"area value", R"({"firmware": {"controller_area": {"1": "0x1FE913000"}}})", 0x1FE913000, 0xFE920000},
      {"area 0, decoding", R"({"firmware": {"controller_area": {}},
         "chip": {"memory_enabled": [{"controller": 1, "bar0": "0xC0001000", "bar1": "0xC0009000"}]}})",
       0xC0001000, 0xC0001000},
      {"area 0, not decoding", R"({"firmware": {"controller_area": {}}})", 0xFE920000, 0xFE920000},
      {"area 0, hidden", R"({"firmware": {"controller_area": {}}, "chip": {"pci_hidden": [1]}})", 0xFE920000,
       0xFE920000},
  };
  for (const Case& c : cases) {
    DriverBoard hw(c.scenario);
    EXPECT_EQ(GetI2cControllerBase(1), c.base) << c.name;
    EXPECT_EQ(I2cControllerTable[1].RegisterBase, c.table_after) << c.name;
    EXPECT_TRUE(hw.MmioWrites().empty()) << c.name;
  }
}

// The area serves all seven controllers, the PMIC and charger bus (6)
// included: each finds its own entry among its neighbours'.
TEST(GetI2cControllerBase, EveryControllerReadsItsOwnAreaEntry) {
  std::string area;
  for (UINT8 n = 0; n < kI2cControllerCount; ++n) {
    // The result is a JSON object such as "0": 3221229568, "1": 3222278144, that is 0xC0001000 + n
    // * 0x100000 in decimal, so every entry differs from its neighbours.
    area += (n ? ", " : "") + ("\"" + std::to_string(n) + "\": " + std::to_string(0xC0001000u + 0x100000u * n));
  }
  for (UINT8 n = 0; n < kI2cControllerCount; ++n) {
    const uint64_t expected = 0xC0001000u + 0x100000u * n;
    {
      // The inner scope destroys this board before the hidden-function board below is built.
      DriverBoard hw(R"({"firmware": {"controller_area": {)" + area + "}}}");
      EXPECT_EQ(GetI2cControllerBase(n), expected) << int(n);
    }
    // A function hidden from configuration takes its window from the same entry.
    DriverBoard hw(R"({"chip": {"pci_hidden": [)" + std::to_string(n) + R"(]}, "firmware": {"controller_area": {)" + area +
                   "}}}");
    EXPECT_EQ(PrepareI2cController(n), EFI_SUCCESS) << int(n);
    EXPECT_EQ(I2cControllerTable[n].RegisterBase, expected) << int(n);
  }
}

// Makes controller n current, as the transfer set-up would.
void MakeCurrent(DriverBoard& hw, UINT8 n) {
  ASSERT_EQ(PrepareI2cController(n), EFI_SUCCESS);
  // Preparation only fills the table. The enable, disable and speed routines act on
  // ActiveControllerBase, so it is set here by hand. Clearing the log then leaves later counts
  // covering only the call under test.
  ActiveControllerBase = I2cControllerTable[n].RegisterBase;
  hw.ClearAccesses();
}

TEST(EnableI2cController, StatusAlreadyOnSucceedsWithoutWaiting) {
  DriverBoard hw("{}");
  MakeCurrent(hw, 2);
  const double start = hw.NowUs();
  EXPECT_EQ(EnableI2cController(), EFI_SUCCESS);
  // 0xFE93009C is offset 0x9C of controller 2's window. A status already on means one read and no
  // poll interval, so less than 1 us passes.
  EXPECT_EQ(hw.CountReads(0xFE93009C), 1u);
  EXPECT_LT(hw.NowUs() - start, 1.0);
  EXPECT_TRUE(hw.controller(2).enabled());
  EXPECT_EQ(DisableI2cController(), EFI_SUCCESS);
  EXPECT_FALSE(hw.controller(2).enabled());
}

TEST(EnableI2cController, StatusThatNeverFollowsGivesUpAfterTheBound) {
  struct Case {
    const char* fault;
    EFI_STATUS (*operation)();
  };
  const Case cases[] = {{"never_enables", EnableI2cController}, {"never_disables", DisableI2cController}};
  for (const Case& c : cases) {
    DriverBoard hw(std::string(R"({"chip": {"i2c_faults": [{"controller": 2, ")") + c.fault + R"(": true}]}})");
    MakeCurrent(hw, 2);
    // The disable case must first enable, which the never_disables fault still allows, so that
    // there is something to disable. Clearing the accesses afterwards keeps that enable's reads
    // out of the count.
    if (c.operation == DisableI2cController) {
      EXPECT_EQ(EnableI2cController(), EFI_SUCCESS);
    }
    hw.ClearAccesses();
    const double start = hw.NowUs();
    EXPECT_EQ(c.operation(), kI2cEnableTimeoutStatus) << c.fault;
    EXPECT_EQ(kI2cEnableTimeoutStatus, EFI_NOT_READY);
    // One read at once and one after each of the waits.
    EXPECT_EQ(hw.CountReads(0xFE93009C), kI2cEnablePollLimit + 1) << c.fault;
    const double waited = hw.NowUs() - start;
    EXPECT_GE(waited, kI2cEnablePollLimit * kI2cEnablePollIntervalUs) << c.fault;
    // The wait is the poll count times the interval, with 10% allowed for the reads themselves.
    EXPECT_LT(waited, kI2cEnablePollLimit * kI2cEnablePollIntervalUs * 1.1) << c.fault;
  }
}

TEST(SetI2cBusSpeed, SameTimingForEverySpeedAndTheControlWordBySpeed) {
  struct Case {
    UINTN speed;
    UINT16 word;
  };
  // Speed 0 is given the same control word as 1 MHz, 0x67.
  const Case cases[] = {{100000, 0x63}, {400000, 0x65}, {1000000, 0x67}, {0, 0x67}};
  for (const Case& c : cases) {
    DriverBoard hw("{}");
    MakeCurrent(hw, 4);
    EXPECT_EQ(SetI2cBusSpeed(c.speed), EFI_SUCCESS);
    EXPECT_EQ(I2cControlWord, c.word) << c.speed;
    const auto writes = hw.MmioWrites();
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x14, 655}, {0x18, 698}, {0x1C, 113}, {0x20, 206}, {0x7C, 6}, {0x94, 6}};
    ASSERT_EQ(writes.size(), expected.size()) << c.speed;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(writes[i].address, 0xFE950000u + expected[i].first) << c.speed;
      EXPECT_EQ(writes[i].value, expected[i].second) << c.speed;
    }
    // The control register itself is written later, by the set-up.
    EXPECT_EQ(hw.controller(4).RegisterValue(0x00), 0u);
  }
}

}  // namespace
