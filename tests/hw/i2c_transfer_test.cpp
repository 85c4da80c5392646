// Register transfers: the command words on the wire, the set-up and fast
// paths, aborts, the bounded waits, and the semaphore rule of controller 6.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/module_state.h"
#include "tests/support/driver_board.h"
#include "vboard/devices/i2c_devices.h"

namespace {

using testing_support::DriverBoard;
using testing_support::HwAccess;

constexpr uint64_t kWindow2 = 0xFE930000;
constexpr uint64_t kWindow6 = 0xFE970000;
constexpr uint64_t kWindowSize = 0x1000;

// Devices on controllers 2 and 6 used throughout; the semaphore granted at once.
const char* const kBoard = R"({
  "i2c_devices": [
    {"controller": 6, "address": "0x5E", "registers": {"0x07": "0xC3", "0x20": 1}},
    {"controller": 6, "address": "0x34"},
    {"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}}
  ]})";

std::string WithChip(const std::string& chip) {
  return R"({"i2c_devices": [{"controller": 6, "address": "0x5E", "registers": {"0x07": "0xC3"}},
                             {"controller": 2, "address": 7, "registers": {"74": 1}}],
            "chip": )" + chip + "}";
}

size_t WritesTo(const DriverBoard& hw, uint64_t address) {
  size_t n = 0;
  for (const auto& a : hw.accesses()) n += (a.kind == HwAccess::MmioWrite && a.address == address) ? 1 : 0;
  return n;
}

std::vector<vboard::Json> SidebandOn(const DriverBoard& hw, uint32_t reg) {
  std::vector<vboard::Json> out;
  for (const auto& e : hw.Trace("sideband")) {
    if (e["register"] == reg) out.push_back(e);
  }
  return out;
}

// A receive buffer followed by guard bytes: poisoned for AddressSanitizer,
// so a store past the buffer stops the test there, and checked by value in
// the other build.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 16;
  static constexpr UINT8 kFill = 0xEE;
  explicit GuardedBuffer(size_t length) : length_(length), bytes_(length + kGuard, kFill) {
    ASAN_POISON_MEMORY_REGION(bytes_.data() + length_, kGuard);
  }
  ~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + length_, kGuard); }
  UINT8* data() { return bytes_.data(); }
  UINT8 operator[](size_t i) const { return bytes_[i]; }
  bool GuardIntact() {
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + length_, kGuard);
    bool intact = true;
    for (size_t i = length_; i < bytes_.size(); ++i) intact = intact && bytes_[i] == kFill;
    ASAN_POISON_MEMORY_REGION(bytes_.data() + length_, kGuard);
    return intact;
  }

 private:
  size_t length_;
  std::vector<UINT8> bytes_;
};

TEST(SocI2c, OneByteReadPutsExactlyTheRegisterThenTheReadCommand) {
  DriverBoard hw(kBoard);
  UINT8 byte = 0;
  EXPECT_EQ(SocI2cRead(6, 0x5E, 0x07, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0xC3);
  EXPECT_EQ(hw.CommandWords(6), (std::vector<uint32_t>{0x407, 0x700}));
  const auto accesses = hw.Trace("i2c");
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0]["op"], "read");
  EXPECT_EQ(accesses[0]["register"], 7);
  EXPECT_EQ(accesses[0]["data"], vboard::Json::array({0xC3}));
  EXPECT_EQ(accesses[0]["ack"], true);
}

TEST(SocI2c, OneByteWritePutsTheRegisterThenTheDataWithStop) {
  DriverBoard hw(kBoard);
  UINT8 byte = 0xFF;
  EXPECT_EQ(SocI2cWrite(6, 0x5E, 0x20, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(hw.CommandWords(6), (std::vector<uint32_t>{0x420, 0x2FF}));
  EXPECT_EQ(hw.controller(6).FindDevice(0x5E)->Register(0x20), 0xFF);
  const auto accesses = hw.Trace("i2c");
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0]["op"], "write");
  EXPECT_EQ(accesses[0]["register"], 0x20);
  EXPECT_EQ(accesses[0]["data"], vboard::Json::array({0xFF}));
}

TEST(SocI2c, FirstTransferSetsUpThenTheSameControllerTakesTheFastPath) {
  DriverBoard hw(kBoard);
  UINT8 byte = 0;
  ASSERT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  // The full set-up: windows programmed, controller disabled, timed, enabled.
  EXPECT_EQ(WritesTo(hw, 0xE00C3010), 1u);
  EXPECT_EQ(WritesTo(hw, kWindow2 + 0x6C), 2u);
  EXPECT_EQ(WritesTo(hw, kWindow2 + 0x00), 1u);
  EXPECT_EQ(hw.controller(2).RegisterValue(0x00), 0x65u);
  EXPECT_EQ(I2cControlWord, 0x65);
  EXPECT_EQ(ActiveControllerBase, kWindow2);

  hw.ClearAccesses();
  ASSERT_EQ(SocI2cRead(2, 7, 75, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 173);
  // Fast path: the register phase writes the target, then only commands
  // follow; the read phase relies on the target already written.
  auto written = [&hw] {
    std::vector<uint64_t> out;
    for (const auto& a : hw.MmioWrites()) out.push_back(a.address);
    return out;
  };
  EXPECT_EQ(written(), (std::vector<uint64_t>{kWindow2 + 0x04, kWindow2 + 0x10, kWindow2 + 0x10}));
  // Both phases of a write select the target, each by the fast path.
  hw.ClearAccesses();
  ASSERT_EQ(SocI2cWrite(2, 7, 76, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(written(), (std::vector<uint64_t>{kWindow2 + 0x04, kWindow2 + 0x10, kWindow2 + 0x04, kWindow2 + 0x10}));
  EXPECT_TRUE(hw.Within(HwAccess::MmioRead, 0xE00C0000, 0x8000).empty());
}

// The controller takes its control and timing registers only while it is
// disabled: every controller's set-up writes them between its disable and
// its enable, so the bus runs at 400 kHz.
TEST(SocI2c, SetUpProgramsControlAndTimingWhileTheControllerIsDisabled) {
  const std::vector<std::pair<uint64_t, uint32_t>> kSetUp = {
      {0x00, 0x65}, {0x14, 655}, {0x18, 698}, {0x1C, 113}, {0x20, 206}, {0x7C, 6}, {0x94, 6}};
  for (UINT8 n = 0; n < kI2cControllerCount; ++n) {
    DriverBoard hw(R"({"chip": {"semaphore": {"in_use": false}},
                       "i2c_devices": [{"controller": )" + std::to_string(n) + R"(, "address": 7, "registers": {"74": 1}}]})");
    UINT8 byte = 0;
    ASSERT_EQ(SocI2cRead(n, 7, 74, 1, &byte), EFI_SUCCESS) << int(n);
    EXPECT_EQ(byte, 1) << int(n);
    const uint64_t window = 0xFE910000 + 0x10000 * n;
    const auto writes = hw.Within(HwAccess::MmioWrite, window, kWindowSize);
    std::vector<size_t> enables;
    for (size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].address == window + 0x6C) enables.push_back(i);
    }
    ASSERT_EQ(enables.size(), 2u) << int(n);
    EXPECT_EQ(writes[enables[0]].value, 0u) << int(n);
    EXPECT_EQ(writes[enables[1]].value, 1u) << int(n);
    for (size_t i = 0; i < writes.size(); ++i) {
      for (const auto& [offset, value] : kSetUp) {
        if (writes[i].address != window + offset) continue;
        EXPECT_GT(i, enables[0]) << int(n) << " register " << offset;
        EXPECT_LT(i, enables[1]) << int(n) << " register " << offset;
      }
    }
    for (const auto& [offset, value] : kSetUp) EXPECT_EQ(hw.controller(n).RegisterValue(offset), value) << int(n);
    EXPECT_TRUE(hw.Trace("i2c_write_ignored").empty()) << int(n);
    // A register read is 39 bit times: 97.5 us at 400 kHz, 390 us at 100 kHz.
    const double start = hw.NowUs();
    ASSERT_EQ(SocI2cRead(n, 7, 74, 1, &byte), EFI_SUCCESS) << int(n);
    EXPECT_LT(hw.NowUs() - start, 39 * 2.5 * 1.5) << int(n);
  }
}

TEST(SocI2c, AlternatingControllersSetUpOnEveryCall) {
  DriverBoard hw(R"({"chip": {"semaphore": {"in_use": false}},
                     "i2c_devices": [{"controller": 6, "address": "0x34"}, {"controller": 2, "address": 7}]})");
  UINT8 byte = 0;
  for (int round = 0; round < 3; ++round) {
    for (UINT8 controller : {UINT8{6}, UINT8{2}}) {
      hw.ClearAccesses();
      const UINT8 address = controller == 6 ? 0x34 : 7;
      ASSERT_EQ(SocI2cRead(controller, address, 1, 1, &byte), EFI_SUCCESS);
      const uint64_t window = controller == 6 ? kWindow6 : kWindow2;
      // Disable then enable: a full set-up.
      EXPECT_EQ(WritesTo(hw, window + 0x6C), 2u) << int(controller) << " round " << round;
      EXPECT_EQ(WritesTo(hw, window + 0x00), 1u);
      EXPECT_EQ(ActiveControllerBase, window);
    }
  }
  // The former controller stays enabled.
  EXPECT_TRUE(hw.controller(6).enabled());
  EXPECT_TRUE(hw.controller(2).enabled());
}

TEST(SocI2c, MovedWindowIsSetUpAgain) {
  DriverBoard hw(R"({"chip": {"pci_hidden": [2]}, "firmware": {"controller_area": {"2": "0xFE930000"}},
                     "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1}}]})");
  UINT8 byte = 0;
  ASSERT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  // Another driver moves the window and publishes the new base.
  hw.chip().MoveMmio(&hw.controller(2), 0xFE933000);
  hw.firmware().platform_protocols()->SetControllerBase(2, 0xFE933000);
  hw.ClearAccesses();
  byte = 0;
  ASSERT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(ActiveControllerBase, 0xFE933000u);
  EXPECT_EQ(WritesTo(hw, 0xFE933000 + 0x6C), 2u);
}

// A board with these I2C devices, whose controllers keep each command in the
// transmit FIFO until its acknowledge has passed, or (this family's) let it
// out as it starts on the wire.
std::string WithDevices(bool holds_until_ack, const std::string& devices) {
  return std::string(R"({"chip": {"i2c_fifo_holds_until_ack": )") + (holds_until_ack ? "true" : "false") +
         R"(}, "i2c_devices": )" + devices + "}";
}

// A missing address acknowledge, on a controller that keeps the command in
// its FIFO until the acknowledge has passed (the register phase sees the
// abort itself, and the data phase never runs) and on this family's, whose
// register phase ends as the command starts on the wire: there the data
// phase queues its command, the abort flushes it, and the data phase reports
// the error. Either way nothing more reaches the bus and the buffer is kept.
TEST(SocI2c, MissingAcknowledgeIsADeviceErrorAndNothingFollowsOnTheBus) {
  struct Case {
    const char* name;
    const char* devices;
    bool holds_until_ack;
    std::vector<uint32_t> read_words;  // the read's, then the write's
    std::vector<uint32_t> write_words;
  };
  const Case cases[] = {
      {"refusing device", R"([{"controller": 2, "address": 7, "nak": true}])", true, {0x44A}, {0x44A}},
      {"no device", R"([])", true, {0x44A}, {0x44A}},
      {"refusing device", R"([{"controller": 2, "address": 7, "nak": true}])", false, {0x44A, 0x700}, {0x44A, 0x201}},
      {"no device", R"([])", false, {0x44A, 0x700}, {0x44A, 0x201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.holds_until_ack ? ", held until acknowledged" : ", left as it starts"));
    DriverBoard hw(WithDevices(c.holds_until_ack, c.devices));
    UINT8 byte = 0x5A;
    EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_DEVICE_ERROR);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(hw.CommandWords(2), c.read_words);
    const auto accesses = hw.Trace("i2c");
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0]["ack"], false);
    // The abort was cleared: the next transfer starts clean.
    EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u);
    UINT8 data = 1;
    const size_t before = c.read_words.size();
    EXPECT_EQ(SocI2cWrite(2, 7, 74, 1, &data), EFI_DEVICE_ERROR);
    const auto words = hw.CommandWords(2);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(before), words.end()), c.write_words);
    EXPECT_EQ(hw.Trace("i2c").size(), 2u);
    EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u);
  }
}

// A device that takes its address and refuses the register byte, on a
// controller that keeps each command in its FIFO until the acknowledge has
// passed and on one (this family's) that lets it out as it starts on the
// wire: there the register phase's drain ends on an empty FIFO, and the
// refusal aborts a byte later, at the register byte's acknowledge bit.
std::string RefusesRegister53(bool holds_until_ack) {
  return WithDevices(holds_until_ack, R"([
    {"controller": 2, "address": 7, "registers": {"53": "0x11", "51": "0x22"}, "nak_registers": [53]}])");
}

TEST(SocI2c, RefusedRegisterByteIsADeviceErrorAndWritesNothingToTheDevice) {
  for (const bool holds : {true, false}) {
    DriverBoard hw(RefusesRegister53(holds));
    UINT8 data = 0x08;
    EXPECT_EQ(SocI2cWrite(2, 7, 53, 1, &data), EFI_DEVICE_ERROR) << holds;
    // The device saw its register byte refused, and no data byte.
    const auto accesses = hw.Trace("i2c");
    ASSERT_EQ(accesses.size(), 1u) << holds;
    EXPECT_EQ(accesses[0]["register"], 53) << holds;
    EXPECT_EQ(accesses[0]["data"], vboard::Json::array()) << holds;
    EXPECT_EQ(accesses[0]["ack"], false) << holds;
    EXPECT_EQ(hw.board().i2c_devices().Find(2, 7)->Register(53), 0x11) << holds;
    // Holding the command, the register phase saw the abort itself; letting
    // it out, the data phase queued its byte, which the abort flushed.
    const std::vector<uint32_t> words = holds ? std::vector<uint32_t>{0x435} : std::vector<uint32_t>{0x435, 0x208};
    EXPECT_EQ(hw.CommandWords(2), words) << holds;
    // The abort was cleared: the next transfer to the device goes through.
    EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u) << holds;
    data = 0xEA;
    EXPECT_EQ(SocI2cWrite(2, 7, 51, 1, &data), EFI_SUCCESS) << holds;
    UINT8 byte = 0x5A;
    EXPECT_EQ(SocI2cRead(2, 7, 51, 1, &byte), EFI_SUCCESS) << holds;
    EXPECT_EQ(byte, 0xEA) << holds;
    EXPECT_EQ(hw.board().i2c_devices().Find(2, 7)->Register(51), 0xEA) << holds;
  }
}

// A device that refuses a data byte: its acknowledge, and the abort, come a
// byte time after the command left the FIFO, when the drain has long seen the
// level fall. The write waits for its stop, so the refusal is this write's
// error, cleared, and not the next transfer's; a refused first byte of two
// leaves the second unwritten.
TEST(SocI2c, RefusedDataByteIsTheWritesOwnError) {
  struct Case {
    const char* name;
    bool holds_until_ack;
    UINTN length;
  };
  const Case cases[] = {
      {"one byte, left as it starts", false, 1},
      {"two bytes, left as it starts", false, 2},
      {"one byte, held until acknowledged", true, 1},
      {"two bytes, held until acknowledged", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBoard hw(WithDevices(c.holds_until_ack, R"([
        {"controller": 2, "address": 7, "registers": {"53": "0x11", "54": "0x22", "51": "0x33"}, "nak_data": [53]}])"));
    UINT8 data[2] = {0x08, 0x09};
    EXPECT_EQ(SocI2cWrite(2, 7, 53, c.length, data), EFI_DEVICE_ERROR);
    EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u);
    const vboard::I2cDevice* device = hw.board().i2c_devices().Find(2, 7);
    EXPECT_EQ(device->Register(53), 0x11);
    EXPECT_EQ(device->Register(54), 0x22);
    const auto accesses = hw.Trace("i2c");
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0]["register"], 53);
    EXPECT_EQ(accesses[0]["data"], vboard::Json::array({0x08}));
    EXPECT_EQ(accesses[0]["ack"], false);
    // The next transfer is not charged with the refusal.
    data[0] = 0xEA;
    EXPECT_EQ(SocI2cWrite(2, 7, 51, 1, data), EFI_SUCCESS);
    EXPECT_EQ(device->Register(51), 0xEA);
  }
}

// When the refusal has come by the time the data phase starts (the driver
// was held up for a byte time after the register byte left the FIFO), the
// data phase finds the abort before its first byte: it clears it and
// queues nothing.
TEST(SocI2c, AbortPendingBeforeTheNextByteIsClearedAndNothingMoreIsQueued) {
  DriverBoard hw(RefusesRegister53(false));
  const UINT8 reg = 53;
  ASSERT_EQ(I2cWriteBytes(2, 7, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  // The command is on the wire: the FIFO is empty, the acknowledge still to come.
  EXPECT_EQ(hw.controller(2).Read(0x74, 2), 0u);
  EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u);
  hw.board().Advance(100 * vboard::kPsPerUs);
  EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0x40u);
  const size_t words = hw.CommandWords(2).size();
  const UINT8 data = 0x08;
  EXPECT_EQ(I2cWriteBytes(2, 7, 1, &data, FALSE, TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(hw.CommandWords(2).size(), words);
  EXPECT_EQ(hw.controller(2).Read(0x34, 4) & 0x40, 0u);
}

TEST(SocI2c, ReadWhoseByteNeverComesSucceedsAfterTheReceiveBound) {
  DriverBoard hw(WithChip(R"({"i2c_faults": [{"controller": 6, "no_read_data": true}], "semaphore": {"in_use": false}})"));
  UINT8 byte = 0x5A;
  EXPECT_EQ(SocI2cRead(6, 0x5E, 0x07, 1, &byte), EFI_SUCCESS);
  const double returned_us = hw.NowUs();
  EXPECT_EQ(byte, 0x5A);
  // Once the read command is out, one status reading per poll.
  size_t last_command = 0;
  const auto& all = hw.accesses();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == HwAccess::MmioWrite && all[i].address == kWindow6 + 0x10) last_command = i;
  }
  size_t status_reads = 0;
  for (size_t i = last_command; i < all.size(); ++i) {
    status_reads += (all[i].kind == HwAccess::MmioRead && all[i].address == kWindow6 + 0x70) ? 1 : 0;
  }
  EXPECT_EQ(status_reads, kI2cReceivePollLimit);
  // The receive wait the hardware timing calls for: 1024 polls 2 us apart,
  // counted from the read command, plus the register reads of each poll.
  const double command_us = hw.Trace("i2c_cmd").back()["t_us"].get<double>();
  EXPECT_GE(returned_us - command_us, 1024 * 2.0);
  EXPECT_LT(returned_us - command_us, 1024 * 2.0 * 1.25);
}

// A device that stretches the clock past the receive wait: the read gives
// up, and its byte lands in the receive FIFO afterwards, where the next read
// of the controller finds it besides its own answer. Whatever is waiting, a
// read stores no byte past the length asked for.
TEST(SocI2c, LateAnswerLeftInTheFifoNeverSpillsPastTheNextReadsBuffer) {
  struct Case {
    const char* name;
    uint32_t next_address;  // 0x5E answers late again, 0x34 at once
    UINTN next_length;
    bool late_byte_waits;   // the late byte has arrived before the next read starts
  };
  const Case cases[] = {
      {"same late device, one byte", 0x5E, 1, true},
      {"prompt device, one byte", 0x34, 1, true},
      {"prompt device, two bytes", 0x34, 2, true},
      {"prompt device, late byte arriving during the read", 0x34, 1, false},
      {"same late device, late byte arriving during the read", 0x5E, 1, false},
  };
  constexpr uint64_t kLateUs = 3000;
  for (const Case& c : cases) {
    DriverBoard hw(R"({"chip": {"semaphore": {"in_use": false}}, "i2c_devices": [
        {"controller": 6, "address": "0x5E", "registers": {"7": "0xC3", "8": "0xC4"}, "answer_delay_us": 3000},
        {"controller": 6, "address": "0x34", "registers": {"8": "0x5A", "9": "0x5B"}}]})");
    UINT8 first = 0x11;
    EXPECT_EQ(SocI2cRead(6, 0x5E, 7, 1, &first), EFI_SUCCESS) << c.name;
    EXPECT_EQ(first, 0x11) << c.name;  // gave up before the answer came
    if (c.late_byte_waits) {
      hw.board().Advance(kLateUs * vboard::kPsPerUs);
      EXPECT_EQ(hw.controller(6).Read(0x78, 4), 1u) << c.name;  // waiting in the receive FIFO
    }
    GuardedBuffer next(c.next_length);
    EXPECT_EQ(SocI2cRead(6, static_cast<UINT8>(c.next_address), 8, c.next_length, next.data()), EFI_SUCCESS)
        << c.name;
    // Let every answer still on its way arrive, then look past the buffer.
    hw.board().Advance(3 * kLateUs * vboard::kPsPerUs);
    hw.controller(6).Read(0x70, 4);
    EXPECT_TRUE(next.GuardIntact()) << c.name;
    // The late answer did come: the device saw its register read through.
    const auto accesses = hw.Trace("i2c");
    ASSERT_FALSE(accesses.empty()) << c.name;
    EXPECT_EQ(accesses[0]["register"], 7) << c.name;
    EXPECT_EQ(accesses[0]["data"], vboard::Json::array({0xC3})) << c.name;
  }
}

TEST(SocI2c, ControllerAboveSixOrNoBufferIsRefusedWithoutTouchingAController) {
  DriverBoard hw(kBoard);
  UINT8 byte = 0;
  EXPECT_EQ(SocI2cRead(7, 0x5E, 0x07, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SocI2cWrite(7, 0x5E, 0x07, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SocI2cWrite(6, 0x34, 53, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(hw.Within(HwAccess::MmioRead, 0xE00C0000, 0x8000).empty());
  EXPECT_TRUE(hw.Within(HwAccess::MmioWrite, 0xE00C0000, 0x8000).empty());
  EXPECT_TRUE(hw.Within(HwAccess::MmioRead, 0xFE900000, 0x100000).empty());
  EXPECT_TRUE(hw.Within(HwAccess::MmioWrite, 0xFE900000, 0x100000).empty());
  EXPECT_EQ(SelectI2cTarget(2, 0x400), EFI_INVALID_PARAMETER);
}

TEST(SocI2c, TenBitAddressGoesToTheTargetWithBit12) {
  DriverBoard hw(R"({"i2c_devices": [{"controller": 1, "address": "0x2A5", "registers": {"3": 9}}]})");
  ASSERT_EQ(SelectI2cTarget(1, 0x2A5), EFI_SUCCESS);
  EXPECT_EQ(hw.controller(1).RegisterValue(0x04), 0x12A5u);
  ASSERT_EQ(SelectI2cTarget(1, 0x7F), EFI_SUCCESS);
  EXPECT_EQ(hw.controller(1).RegisterValue(0x04), 0x7Fu);
  const UINT8 reg = 3;
  UINT8 byte = 0;
  ASSERT_EQ(I2cWriteBytes(1, 0x2A5, 1, &reg, TRUE, FALSE), EFI_SUCCESS);
  ASSERT_EQ(I2cReadBytes(1, 0x2A5, 1, &byte, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(byte, 9);
}

TEST(SocI2c, MultiByteTransfersKeepEveryByteInsideTheBuffer) {
  DriverBoard hw(R"({"i2c_devices": [{"controller": 3, "address": 9,
                     "registers": {"16": 1, "17": 2, "18": 3, "19": 4}}]})");
  UINT8 buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(SocI2cRead(3, 9, 16, 4, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(buffer[4], 0xEE);
  // Every byte of a call carries the call's flags.
  UINT8 data[3] = {7, 8, 9};
  EXPECT_EQ(SocI2cWrite(3, 9, 32, 3, data), EFI_SUCCESS);
  const auto words = hw.CommandWords(3);
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(words.end() - 4, words.end()), (std::vector<uint32_t>{0x420, 0x207, 0x208, 0x209}));
  // Length 0 sends only the register byte.
  EXPECT_EQ(SocI2cWrite(3, 9, 40, 0, nullptr), EFI_SUCCESS);
}

TEST(SocI2c, ControllerThatStaysBusyFailsOnceAndIsNotSetUpAgain) {
  DriverBoard hw(WithChip(R"({"i2c_faults": [{"controller": 2, "never_idle": true}]})"));
  UINT8 byte = 0x5A;
  const double start = hw.NowUs();
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), kI2cIdleTimeoutStatus);
  EXPECT_EQ(kI2cIdleTimeoutStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(hw.CountReads(kWindow2 + 0x70), kI2cIdlePollLimit + 1);
  EXPECT_GE(hw.NowUs() - start, kI2cIdlePollLimit * kI2cIdlePollIntervalUs);
  // The record stayed: the next transfer takes the fast path, with no set-up
  // writes. The controller was never enabled, so its read runs out its
  // receive wait and the byte stays as it was.
  hw.ClearAccesses();
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(WritesTo(hw, kWindow2 + 0x6C), 0u);
  EXPECT_EQ(WritesTo(hw, kWindow2 + 0x04), 1u);
}

TEST(SocI2c, TransmitFifoThatNeverAcceptsEndsTheWritePhase) {
  DriverBoard hw(WithChip(R"({"i2c_faults": [{"controller": 2, "tx_full": true}]})"));
  ASSERT_EQ(SelectI2cTarget(2, 7), EFI_SUCCESS);
  hw.ClearAccesses();
  UINT8 byte = 0x5A;
  const double start = hw.NowUs();
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), kI2cFifoFullTimeoutStatus);
  EXPECT_EQ(kI2cFifoFullTimeoutStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(hw.CountReads(kWindow2 + 0x70), kI2cWriteFifoFullPollLimit + 1);
  EXPECT_TRUE(hw.CommandWords(2).empty());
  const double waited = hw.NowUs() - start;
  EXPECT_GE(waited, kI2cWriteFifoFullPollLimit * kI2cWriteFifoFullPollIntervalUs);
  EXPECT_LT(waited, 20000.0);
}

// How long a read waits for room in a full transmit FIFO before it gives
// up, against what the hardware takes to empty it: a full FIFO of 32
// commands, each at worst a restart, an address byte, a data byte (each
// with its acknowledge) and a stop, at the slowest bus speed the
// controllers offer (100 kHz). The controller is polled every 10 us while
// it is full. A controller that never drains, or whose FIFO never accepts,
// is given up on within 20 ms.
TEST(SocI2c, ReadGivesUpOnAFullTransmitFifoOnlyAfterAFullFifoCouldHaveGoneOut) {
  constexpr double kSlowestBitUs = 10.0;
  constexpr double kWorstCommandBits = 1 + 9 + 9 + 1;
  constexpr double kFullFifoOutUs = 32 * kWorstCommandBits * kSlowestBitUs;  // 6.4 ms
  constexpr double kFullPollIntervalUs = 10.0;
  constexpr double kGiveUpWithinUs = 20000.0;
  struct Case {
    const char* name;
    const char* fault;
    UINTN length;  // more commands than the FIFO holds when it never drains
  };
  const Case cases[] = {
      {"FIFO that never accepts", "tx_full", 1},
      {"controller that never drains", "never_drains", 40},
  };
  for (const Case& c : cases) {
    DriverBoard hw(WithChip(std::string(R"({"i2c_faults": [{"controller": 2, ")") + c.fault + R"(": true}]})"));
    const UINT8 reg = 74;
    // A never-draining controller takes the register byte and keeps it; a
    // FIFO that never accepts takes nothing, so only the target is set.
    if (c.length == 1) {
      ASSERT_EQ(SelectI2cTarget(2, 7), EFI_SUCCESS) << c.name;
    } else {
      ASSERT_EQ(I2cWriteBytes(2, 7, 1, &reg, TRUE, FALSE), EFI_SUCCESS) << c.name;
    }
    GuardedBuffer buffer(c.length);
    hw.ClearAccesses();
    const double start = hw.NowUs();
    EXPECT_EQ(I2cReadBytes(2, 7, c.length, buffer.data(), TRUE, TRUE), EFI_DEVICE_ERROR) << c.name;
    EXPECT_EQ(buffer[0], GuardedBuffer::kFill) << c.name;
    // The FIFO is full from the last command that went in.
    const auto commands = hw.Trace("i2c_cmd");
    const double full_since = c.length == 1 ? start : commands.back()["t_us"].get<double>();
    const double waited = hw.NowUs() - full_since;
    EXPECT_GE(waited, kFullFifoOutUs) << c.name;
    EXPECT_LT(waited, kGiveUpWithinUs) << c.name;
    // One status reading per poll while full, 10 us apart.
    const size_t full_polls = hw.CountReads(kWindow2 + 0x70) - (c.length == 1 ? 0 : commands.size() - 1);
    EXPECT_GE(waited, (full_polls - 1) * kFullPollIntervalUs) << c.name;
  }
}

TEST(SocI2c, ControllerThatNeverDrainsIsLeftAfterTheDrainAndReceiveBounds) {
  DriverBoard hw(WithChip(R"({"i2c_faults": [{"controller": 2, "never_drains": true}]})"));
  UINT8 byte = 0x5A;
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  // The drain looked at the level once, then once after each wait.
  EXPECT_EQ(hw.CountReads(kWindow2 + 0x74), kI2cDrainPollLimit + 1);
  EXPECT_EQ(hw.CommandWords(2), (std::vector<uint32_t>{0x44A, 0x700}));
  // The drain polls are counted over a whole call: in the three-byte data
  // phase, the bytes after the first get one look each.
  hw.ClearAccesses();
  UINT8 data[3] = {1, 2, 3};
  const double write_start = hw.NowUs();
  EXPECT_EQ(SocI2cWrite(2, 7, 16, 3, data), EFI_SUCCESS);
  EXPECT_EQ(hw.CountReads(kWindow2 + 0x74), 2 * (kI2cDrainPollLimit + 1) + 2);
  // The stop never comes either: the data phase's wait for it gives up after
  // its bound too, one status reading per poll besides the one before each
  // of the four bytes, and the write reports what it saw. Its time is the
  // two phases' drain bounds and the stop's.
  EXPECT_EQ(hw.CountReads(kWindow2 + 0x70), 4 + kI2cStopPollLimit + 1);
  const double waited_us = hw.NowUs() - write_start;
  const double bounds_us =
      2.0 * kI2cDrainPollLimit * kI2cDrainPollIntervalUs + 1.0 * kI2cStopPollLimit * kI2cStopPollIntervalUs;
  EXPECT_GE(waited_us, bounds_us);
  EXPECT_LT(waited_us, bounds_us * 1.25);
}

// --- controller 6 and the bus semaphore ----------------------------------------------

TEST(SocI2cSemaphore, ControllerSixTransferTakesAndReleasesTheSemaphore) {
  DriverBoard hw(kBoard);
  UINT8 byte = 0x08;
  EXPECT_EQ(SocI2cWrite(6, 0x34, 53, 1, &byte), EFI_SUCCESS);
  const auto ops = SidebandOn(hw, 0x10E);
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[0]["op"], "read");   // owned already?
  EXPECT_EQ(ops[2]["op"], "write");  // request
  EXPECT_EQ(ops[2]["value"], 2);
  EXPECT_EQ(ops[3]["value"], 1);     // granted
  EXPECT_EQ(ops[5]["op"], "write");  // released after the transfer
  EXPECT_EQ(ops[5]["value"], 0);
  // The wire traffic lies between the grant and the release.
  const double granted = ops[3]["t_us"], released = ops[5]["t_us"];
  for (const auto& e : hw.Trace("i2c_cmd")) {
    EXPECT_GT(e["t_us"].get<double>(), granted);
    EXPECT_LT(e["t_us"].get<double>(), released);
  }
  // Controller 2 never touches it, and 0x104 is read once for the driver's life.
  EXPECT_EQ(SocI2cRead(2, 7, 74, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(SidebandOn(hw, 0x10E).size(), 6u);
  EXPECT_EQ(SidebandOn(hw, 0x104).size(), 1u);
}

TEST(SocI2cSemaphore, SemaphoreNotInUseIsNeverTouched) {
  DriverBoard hw(WithChip(R"({"semaphore": {"in_use": false, "grant_after_us": null}})"));
  UINT8 byte = 0;
  EXPECT_EQ(SocI2cRead(6, 0x5E, 7, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(SocI2cRead(6, 0x5E, 7, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(SemaphoreModeCache, 0u);
  EXPECT_TRUE(SidebandOn(hw, 0x10E).empty());
  EXPECT_EQ(SidebandOn(hw, 0x104).size(), 1u);
}

TEST(SocI2cSemaphore, SemaphoreHeldByTheCallerIsNeitherTakenNorReleased) {
  DriverBoard hw(std::string(R"({"sideband": {"0x10E": 1},
                                 "i2c_devices": [{"controller": 6, "address": "0x5E"}]})"));
  UINT8 byte = 0;
  EXPECT_EQ(SocI2cRead(6, 0x5E, 7, 1, &byte), EFI_SUCCESS);
  const auto ops = SidebandOn(hw, 0x10E);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["op"], "read");
  EXPECT_EQ(hw.sideband().Get(4, 0x10E), 1u);
}

TEST(SocI2cSemaphore, DisabledControllerSixReleasesTheSemaphoreItTook) {
  DriverBoard hw(R"({"chip": {"function_disable": "0x80000000"}})");
  UINT8 byte = 0x5A;
  EXPECT_EQ(SocI2cRead(6, 0x34, 53, 1, &byte), EFI_NOT_READY);
  EXPECT_EQ(byte, 0x5A);
  const auto ops = SidebandOn(hw, 0x10E);
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops.back()["op"], "write");
  EXPECT_EQ(ops.back()["value"].get<uint32_t>() & 1u, 0u);
  EXPECT_EQ(hw.sideband().Get(4, 0x10E) & 1u, 0u);
  EXPECT_TRUE(hw.Within(HwAccess::MmioRead, 0xE00C7000, 0x1000).empty());
  EXPECT_TRUE(hw.Trace("i2c_cmd").empty());
}

TEST(SocI2cSemaphore, NeverGrantedMakesNoTransferAndLeavesNoRequest) {
  DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": null}},
                     "i2c_devices": [{"controller": 6, "address": "0x34", "registers": {"53": "0x11"}}]})");
  UINT8 byte = 0x08;
  EXPECT_EQ(SocI2cWrite(6, 0x34, 53, 1, &byte), kI2cSemaphoreTimeoutStatus);
  EXPECT_EQ(kI2cSemaphoreTimeoutStatus, EFI_TIMEOUT);
  EXPECT_TRUE(hw.Trace("i2c_cmd").empty());
  EXPECT_TRUE(hw.Within(HwAccess::MmioRead, 0xFE900000, 0x100000).empty());
  EXPECT_EQ(hw.controller(6).FindDevice(0x34)->Register(53), 0x11);
  // Neither owned nor requested: a late grant cannot strand the semaphore here.
  EXPECT_EQ(hw.sideband().Get(4, 0x10E) & 3u, 0u);
  hw.board().Advance(1000 * vboard::kPsPerUs);
  EXPECT_EQ(hw.sideband().Get(4, 0x10E) & 3u, 0u);
}

TEST(SocI2cSemaphore, LateGrantAfterTimeOutIsWithdrawn) {
  // Granted just after the driver gave up: the withdrawn request is not granted.
  DriverBoard hw(R"({"chip": {"semaphore": {"grant_after_us": 40000}},
                     "i2c_devices": [{"controller": 6, "address": "0x34"}]})");
  UINT8 byte = 0x08;
  EXPECT_EQ(SocI2cWrite(6, 0x34, 53, 1, &byte), EFI_TIMEOUT);
  hw.board().Advance(20000 * vboard::kPsPerUs);
  EXPECT_EQ(hw.sideband().Get(4, 0x10E) & 3u, 0u);
}

}  // namespace
