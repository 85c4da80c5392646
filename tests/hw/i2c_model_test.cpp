// The virtual board's I2C controllers, as the drivers' tests rely on them:
// windows that follow PCI configuration, wire time at the programmed speed,
// and device behaviours from the scenario.
#include <gtest/gtest.h>

#include "hw/i2c/i2c_transfer.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;

TEST(I2cModel, WindowFollowsTheBarAndMemoryEnable) {
  DriverBoard hw("{}");
  vboard::Chip& chip = hw.chip();
  const uint64_t config = 0xE00C2000;  // controller 1
  EXPECT_EQ(chip.ReadMmio(config, 4) & 0xFFFF0000u, 0x0F420000u);
  EXPECT_FALSE(chip.i2c()->WindowBase(1).has_value());
  EXPECT_EQ(chip.ReadMmio(0xFE92009C, 4), 0xFFFFFFFFu);
  chip.WriteMmio(config + 0x10, 4, 0xC0000FFF);  // low bits of a 4 KiB window do not stick
  EXPECT_EQ(chip.ReadMmio(config + 0x10, 4), 0xC0000000u);
  chip.WriteMmio(config + 0x04, 4, 0x6);
  EXPECT_EQ(chip.i2c()->WindowBase(1), 0xC0000000u);
  EXPECT_EQ(chip.ReadMmio(0xC000009C, 4), 0u);
  chip.WriteMmio(config + 0x10, 4, 0xC0010000);
  EXPECT_EQ(chip.i2c()->WindowBase(1), 0xC0010000u);
  EXPECT_EQ(chip.ReadMmio(0xC000009C, 4), 0xFFFFFFFFu);
  chip.WriteMmio(config + 0x04, 4, 0x0);
  EXPECT_FALSE(chip.i2c()->WindowBase(1).has_value());
  // Window writes are not traced as mmio_write; configuration writes are.
  for (const auto& e : hw.Trace("mmio_write")) EXPECT_LT(e["address"].get<uint64_t>(), 0xF0000000u);
}

TEST(I2cModel, HiddenAndDisabledFunctionsReadAllOnes) {
  DriverBoard hidden(R"({"chip": {"pci_hidden": [4], "function_disable": "0x04000000"}})");
  EXPECT_EQ(hidden.chip().ReadMmio(0xE00C5000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hidden.chip().ReadMmio(0xE00C2000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hidden.chip().i2c()->WindowBase(4), 0xFE950000u);
  EXPECT_FALSE(hidden.chip().i2c()->WindowBase(1).has_value());
}

TEST(I2cModel, ReadTakesItsWireTimeAtTheProgrammedSpeed) {
  // Start, address, register, restart, address, data, stop: 39 bit times.
  struct Case {
    UINTN speed;
    UINT32 control_word;  // as SetI2cBusSpeed chooses it
    double bit_us;
  };
  const Case cases[] = {{100000, 0x63, 10.0}, {400000, 0x65, 2.5}, {1000000, 0x67, 1.0}};
  for (const Case& c : cases) {
    DriverBoard hw(R"({"i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1}}]})");
    ASSERT_EQ(SelectI2cTarget(2, 7), EFI_SUCCESS);
    // Program the speed field as a set-up for that speed would: the control
    // register takes writes only while the controller is disabled.
    hw.controller(2).Write(0x6C, 4, 0);
    hw.controller(2).Write(0x00, 4, c.control_word);
    hw.controller(2).Write(0x6C, 4, 1);
    const double start = hw.NowUs();
    const UINT8 reg = 74;
    UINT8 byte = 0;
    ASSERT_EQ(I2cWriteBytes(2, 7, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
    ASSERT_EQ(I2cReadBytes(2, 7, 1, &byte, TRUE, TRUE), EFI_SUCCESS);
    EXPECT_EQ(byte, 1);
    const double took = hw.NowUs() - start;
    EXPECT_GE(took, 39 * c.bit_us) << c.speed;
    EXPECT_LT(took, 39 * c.bit_us * 1.15) << c.speed;
  }
}

TEST(I2cModel, ControlAndTimingWritesWhileEnabledHaveNoEffectAndAreTraced) {
  struct Case {
    uint64_t offset;
    bool fixed_while_enabled;
  };
  const Case cases[] = {{0x00, true}, {0x14, true}, {0x18, true}, {0x1C, true}, {0x20, true},
                        {0x7C, true}, {0x94, true}, {0x04, false}, {0x30, false}, {0x38, false}};
  for (const Case& c : cases) {
    DriverBoard hw("{}");
    ASSERT_EQ(SelectI2cTarget(2, 7), EFI_SUCCESS);
    vboard::I2cController& controller = hw.controller(2);
    ASSERT_TRUE(controller.enabled());
    const uint32_t before = controller.RegisterValue(c.offset);
    const uint32_t written = before ^ 0x2;
    controller.Write(c.offset, 4, written);
    EXPECT_EQ(controller.RegisterValue(c.offset), c.fixed_while_enabled ? before : written) << c.offset;
    const auto ignored = hw.Trace("i2c_write_ignored");
    if (c.fixed_while_enabled) {
      ASSERT_EQ(ignored.size(), 1u) << c.offset;
      EXPECT_EQ(ignored[0]["controller"], 2);
      EXPECT_EQ(ignored[0]["register"], c.offset);
      EXPECT_EQ(ignored[0]["value"], written);
    } else {
      EXPECT_TRUE(ignored.empty()) << c.offset;
    }
    // Once disabled, the register takes the write.
    controller.Write(0x6C, 4, 0);
    controller.Write(c.offset, 4, written);
    EXPECT_EQ(controller.RegisterValue(c.offset), written) << c.offset;
  }
}

TEST(I2cModel, ReadSequencesAndReadOnlyRegisters) {
  DriverBoard hw(R"({"chip": {"semaphore": {"in_use": false}},
                     "i2c_devices": [{"controller": 6, "address": "0x5E", "registers": {"0x72": 9, "0x10": 4},
                                      "read_sequence": {"0x72": [3, 1]}, "read_only": [16]}]})");
  UINT8 byte = 0;
  std::vector<UINT8> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(SocI2cRead(6, 0x5E, 0x72, 1, &byte), EFI_SUCCESS);
    seen.push_back(byte);
  }
  EXPECT_EQ(seen, (std::vector<UINT8>{3, 1, 9, 9}));
  byte = 0x77;
  ASSERT_EQ(SocI2cWrite(6, 0x5E, 0x10, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(hw.controller(6).FindDevice(0x5E)->Register(0x10), 4);
  // The trace still shows what was written.
  EXPECT_EQ(hw.Trace("i2c").back()["data"], vboard::Json::array({0x77}));
}

}  // namespace

TEST(I2cModel, NthAddressPhaseGetsNoAcknowledge) {
  // A register read has two address phases (write the register, restart to
  // read); the third phase is the second read's register write.
  DriverBoard hw(R"({"chip": {"i2c_nak_at": 3},
                     "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 9}}]})");
  UINT8 first = 0;
  UINT8 second = 0x55;
  UINT8 third = 0;
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &first), EFI_SUCCESS);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(SocI2cRead(2, 7, 75, 1, &second), EFI_DEVICE_ERROR);
  EXPECT_EQ(second, 0x55);
  EXPECT_EQ(SocI2cRead(2, 7, 75, 1, &third), EFI_SUCCESS);
  EXPECT_EQ(third, 9);
  EXPECT_EQ(hw.chip().i2c()->AddressPhases(), 5u);
  const auto refused = hw.Trace("i2c");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_FALSE(refused[1]["ack"].get<bool>());
}
