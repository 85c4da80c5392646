// Board type 1: main device 0x5E on controller 6 and a second device 0x6B
// on controller 2, every access guarded.
#include <gtest/gtest.h>

#include "pmic/module_state.h"
#include "pmic/pmic_set1.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace set1_cases {

using pmic_test::Devices;
using pmic_test::Hex;
using pmic_test::PmicBoard;
using pmic_test::SemaphoreRequests;
using pmic_test::Show;

// Every test in this file calls the set-1 operations through this alias.
const PmicOperations& kSet = kPmicSet1;

// more holds top-level scenario keys, such as the sideband block used by the Initialize test.
std::string Board(const std::string& main_registers, const std::string& main_more = "",
                  const std::string& second_registers = "{}", const std::string& more = "") {
  return Devices(R"([{"controller": 6, "address": "0x5E", "registers": )" + main_registers +
                     (main_more.empty() ? "" : ", " + main_more) + R"(},
                     {"controller": 2, "address": "0x6B", "registers": )" + second_registers + "}]",
                 more);
}

// Sets board type 1 after the board is built, because some set-1 operations do nothing on another
// board, as CheckMeasurement shows with type 2.
struct Selected : PmicBoard {
  explicit Selected(const std::string& scenario) : PmicBoard(scenario) { PmicBoardType = 1; }
};

TEST(PmicSet1, EventAlertAndStatusRegistersTranslateIntoCommonFlags) {
  struct Case {
    int value;
    EFI_STATUS event_status;
    UINT8 event_flags;
    UINT32 alert_flags;
    UINT64 peeked;
  };
  // Bits 1 and 2 of 0x12 trade places in the event flags: 0x02 gives 0x04. The top three bits
  // become the alert flags: 0xE0 gives 0x1C. When the low bits are all clear, the peek gives 0. A
  // read of 0xFF fails the event flags.
  const Case cases[] = {
      {0x07, EFI_SUCCESS, 0x07, 0x00, 0x07}, {0x02, EFI_SUCCESS, 0x04, 0x00, 0x02}, {0x04, EFI_SUCCESS, 0x02, 0x00, 0x04},
      {0xE0, EFI_SUCCESS, 0x00, 0x1C, 0x00}, {0x40, EFI_SUCCESS, 0x00, 0x10, 0x00}, {0x30, EFI_SUCCESS, 0x00, 0x08, 0x00},
      {0x31, EFI_SUCCESS, 0x01, 0x08, 0x31}, {0xFF, EFI_DEVICE_ERROR, 0x00, 0x1C, 0xFF},
  };
  for (const Case& c : cases) {
    Selected hw(Board(R"({"0x12": )" + std::to_string(c.value) + "}"));
    // The starting values 0x5A and 0xFFFF show that each reader overwrites its output, even to 0.
    UINT8 event = 0x5A;
    EXPECT_EQ(kSet.GetEventFlags(&event), c.event_status) << c.value;
    EXPECT_EQ(event, c.event_flags) << c.value;
    UINT32 alert = 0xFFFF;
    EXPECT_EQ(kSet.GetAlertFlags(&alert), EFI_SUCCESS) << c.value;
    EXPECT_EQ(alert, c.alert_flags) << c.value;
    EXPECT_EQ(kSet.GetEventWord(), c.alert_flags) << c.value;
    UINT64 peeked = 0x5A;
    EXPECT_EQ(kSet.PeekEvents(&peeked), EFI_SUCCESS) << c.value;
    EXPECT_EQ(peeked, c.peeked) << c.value;
  }
  struct Status {
    int value;
    UINT32 flags;
    BOOLEAN c, d;
  };
  // Register 0x03 becomes status flags, for example 0x31 gives 0x05. C and D are checked against
  // the same register.
  for (const Status& s : {Status{0x10, 0x04, FALSE, TRUE}, Status{0x20, 0x01, TRUE, TRUE}, Status{0x31, 0x05, TRUE, FALSE},
                          Status{0xFF, 0x05, TRUE, FALSE}}) {
    Selected hw(Board(R"({"0x03": )" + std::to_string(s.value) + "}"));
    UINT32 flags = 0xFF;
    EXPECT_EQ(kSet.GetStatusFlags(&flags), EFI_SUCCESS);
    EXPECT_EQ(flags, s.flags) << s.value;
    EXPECT_EQ(kSet.TestStatusC(), s.c) << s.value;
    EXPECT_EQ(kSet.TestStatusD(), s.d) << s.value;
  }
}

TEST(PmicSet1, FlagReadersRefuseANullPointerWithoutTouchingTheBus) {
  Selected hw(Board("{}"));
  // A null output pointer is rejected before any transfer, as the empty access list confirms.
  EXPECT_EQ(kSet.GetEventFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(kSet.GetAlertFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(kSet.GetStatusFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(hw.accesses().empty());
}

TEST(PmicSet1, FailedReadsAreReportedOnlyByGetEventFlags) {
  Selected hw(Devices("[]"));
  UINT8 event = 0x5A;
  EXPECT_EQ(kSet.GetEventFlags(&event), EFI_DEVICE_ERROR);
  // Only GetEventFlags fails, and it clears its output to 0. The others decode the 0xFF of a
  // failed read: alerts 0x1C as in the 0xFF row above, and type code 2 as for 0xC0.
  EXPECT_EQ(event, 0);
  UINT32 alert = 0;
  EXPECT_EQ(kSet.GetAlertFlags(&alert), EFI_SUCCESS);
  EXPECT_EQ(alert, 0x1Cu);
  EXPECT_EQ(kSet.GetEventWord(), 0x1C);
  EXPECT_EQ(kSet.TestStatusC(), TRUE);
  EXPECT_EQ(kSet.TestStatusD(), FALSE);
  UINT8 code = 0;
  EXPECT_EQ(kSet.DetectType(&code), TRUE);
  EXPECT_EQ(code, 2);
  // WriteRegister returns success even with no device present.
  EXPECT_EQ(kSet.WriteRegister(0x10, 1), EFI_SUCCESS);
  EXPECT_EQ(kSet.ReadRegister(0x10), 0xFF);
}

TEST(PmicSet1, InitializeDerivesTwoLimitsFromTheSidebandRegister) {
  struct Case {
    const char* sideband;
    int old23, old22;
    int new23, new22;
  };
  // The sideband value is 32 bits. The existing notes trace the derived limit values: t and u are
  // its top two bytes, and q is the value derived from each.
  const Case cases[] = {
      {"0x64000000", 0x03, 0x00, 0x63, 0x9C},  // t = 100: q 24; u = 0: q -25
      {"0x00640000", 0xFF, 0x02, 0x9F, 0x62},
      {"0xFFFF0000", 0x00, 0x00, 0x98, 0x98},  // q(255) = 102, kept to 8 bits once shifted
      {"0x33340000", 0x01, 0x01, 0x01, 0x01},  // q(51) = 0, q(52) = 0
  };
  for (const Case& c : cases) {
    // The old register values are given as decimal numbers, and the sideband value goes in through
    // the more argument.
    Selected hw(Board(R"({"0x23": )" + std::to_string(c.old23) + R"(, "0x22": )" + std::to_string(c.old22) + "}", "",
                      "{}", R"("sideband": {"0x137": ")" + std::string(c.sideband) + R"("})"));
    EXPECT_EQ(kSet.Initialize(), EFI_SUCCESS);
    const auto lines = hw.Take();
    // Only the first four accesses are checked; Initialize may go on afterwards.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "R5E:23=" + Hex(c.old23)) << c.sideband;
    EXPECT_EQ(lines[1], "W5E:23=" + Hex(c.new23)) << c.sideband;
    EXPECT_EQ(lines[2], "R5E:22=" + Hex(c.old22)) << c.sideband;
    EXPECT_EQ(lines[3], "W5E:22=" + Hex(c.new22)) << c.sideband;
  }
}

// Channel 0 ready at once (bit 2 of 0x01 set): the result with the given bytes.
std::string Ready(int high, int low, const std::string& calibration) {
  return Board(R"({"0x01": 4, "0x54": )" + std::to_string(high) + R"(, "0x55": )" + std::to_string(low) +
               R"(, "0x53": )" + calibration + "}");
}

TEST(PmicSet1, CalibratedReadingScalesTheOffsetFreeRawValue) {
  struct Case {
    int high, low;
    const char* calibration;
    UINT16 result;
    UINT8 offset;
    INT8 trim;
  };
  // The calibration byte 0x53 fits offset = upper nibble and trim = lower nibble read as signed 4
  // bits. 0x2F gives 2 and -1, 0x28 gives 2 and -8, and 0xF0 gives 15 and 0.
  const Case cases[] = {
      {0x01, 0xF4, "\"0x2F\"", 2339, 2, -1},  // raw 500: corrected 499
      {0x03, 0xFF, "0", 4795, 0, 0},           // raw 1023
      {0xFF, 0xFF, "\"0x07\"", 4743, 0, 7},    // bits above 9 of the high byte are dropped: raw 1023
      {0x00, 0x02, "\"0x20\"", 0, 2, 0},       // raw at the offset
      {0x00, 0x01, "\"0x28\"", 0, 2, -8},      // raw below the offset: bottom of the range, not a wrap
      {0x00, 0x00, "\"0xF0\"", 0, 15, 0},
  };
  for (const Case& c : cases) {
    Selected hw(Ready(c.high, c.low, c.calibration));
    EXPECT_EQ(kSet.ReadConversionB(), c.result) << c.calibration << " " << c.low;
    // The offset and trim are left in module globals, so they are checked after each reading.
    EXPECT_EQ(ConversionOffset, c.offset);
    EXPECT_EQ(ConversionGainTrim, c.trim);
  }
  Selected hw(Ready(1, 0xF4, "\"0x2F\""));
  kSet.ReadConversionB();
  // Register 0x18 is merged to 0x10, then the calibration is read, then the ready bit, then the
  // two result bytes. Finally the ready bit is written back to 0x01.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R5E:18=00", "W5E:18=10", "R5E:53=2F", "R5E:01=04", "R5E:54=01",
                                                 "R5E:55=F4", "W5E:01=04"}));
}

TEST(PmicSet1, ChannelConversionStartsPollsAndReads) {
  // The status bit rises on the third poll; the start bit reads clear throughout.
  Selected hw(Board(R"({"0x50": "0x06", "0x54": "0x02", "0x55": "0x10"})",
                    R"("read_sequence": {"0x01": [0, 0, 0, 4]}, "read_only": ["0x50"])"));
  EXPECT_EQ(kSet.ReadConversionC(), 0x210);
  // 0x50 is read-only, so it keeps 0x06 through the merge (0x26), the clear and the start write.
  // Polls read 0x01 then 0x50 until 0x01 shows bit 2 on the fourth read.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R5E:01=00", "R5E:50=06", "W5E:50=26", "R5E:50=06", "W5E:50=00",
                                                 "W5E:50=01", "R5E:01=00", "R5E:50=06", "R5E:01=00", "R5E:50=06",
                                                 "R5E:01=04", "R5E:50=06", "R5E:54=02", "R5E:55=10", "W5E:01=04"}));
}

TEST(PmicSet1, ConversionThatNeverFinishesGivesZeroAfterItsBound) {
  // The start bit sticks and the status bit never rises.
  Selected hw(Board(R"({"0x53": "0x2F"})"));
  // The calibrated reading of the raw 0 that the conversion gives.
  EXPECT_EQ(kPmicSet1ConversionTimeoutResult, 0);
  EXPECT_EQ(kSet.ReadConversionB(), 0);
  const auto lines = hw.Take();
  // Calibration (3), ready check (1), start (5), then the polls.
  ASSERT_EQ(lines.size(), 9 + 2 * kPmicSet1ConversionPollLimit);
  // The start bit is merged into a register that is not read-only, so it sticks and reads 0x21 on
  // every poll.
  EXPECT_EQ(lines[8], "W5E:50=21");
  EXPECT_EQ(lines[lines.size() - 2], "R5E:01=00");
  EXPECT_EQ(lines.back(), "R5E:50=21");  // no result is read
}

TEST(PmicSet1, CheckMeasurementComparesChannelTwoWithItsLimit) {
  struct Case {
    int high, low;
    BOOLEAN low_reading;
  };
  // Channel two's value is ten bits, with the upper bits of the high byte dropped. 0x037F is low
  // and 0x0380 is not; 0xFC00 reduces to 0 and is low.
  for (const Case& c : {Case{0x03, 0x7F, TRUE}, Case{0x03, 0x80, FALSE}, Case{0xFC, 0x00, TRUE}, Case{0x00, 0x00, TRUE}}) {
    // The start bit does not stick: the measurement ends at once.
    Selected hw(Board(R"({"0x58": )" + std::to_string(c.high) + R"(, "0x59": )" + std::to_string(c.low) + "}",
                      R"("read_only": ["0x50"])"));
    EXPECT_EQ(kSet.CheckMeasurement(), c.low_reading) << c.high << " " << c.low;
    // The write of 0xA5 to 0x50 does not stick, so the first poll reads 0 and the result bytes
    // 0x58 and 0x59 follow.
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W5E:50=A5", "R5E:50=00", "R5E:58=" + Hex(c.high),
                                                   "R5E:59=" + Hex(c.low)}));
  }
}

TEST(PmicSet1, CheckMeasurementThatNeverEndsOrOnAnotherBoardIsNotLow) {
  {
    Selected stuck(Board(R"({"0x58": 0, "0x59": 0})"));
    EXPECT_EQ(kSet.CheckMeasurement(), kPmicSet1MeasurementTimeoutResult);
    const auto lines = stuck.Take();
    // One start write, then kPmicSet1MeasurementPollLimit reads of the stuck 0xA5, and the result
    // is never read.
    EXPECT_EQ(lines.size(), 1 + kPmicSet1MeasurementPollLimit);
    EXPECT_EQ(lines.back(), "R5E:50=A5");
  }

  PmicBoard other(Board(R"({"0x58": 0, "0x59": 0})", R"("read_only": ["0x50"])"));
  // A plain PmicBoard with type 2 set directly, so the board check turns the call away before any
  // I2C transfer.
  PmicBoardType = 2;
  EXPECT_EQ(kSet.CheckMeasurement(), kPmicSet1NoMeasurementResult);
  EXPECT_TRUE(other.Trace("i2c").empty());
}

TEST(PmicSet1, ProgramAndVerifyComparesTheLowSevenBits) {
  struct Case {
    const char* reads;  // what register 0x27 reads back, attempt by attempt (its writes do not stick)
    EFI_STATUS status;
    size_t attempts;
  };
  // 0xD9 matches 0x59 in its low seven bits on the first try. 0, 1, 0x59 needs three tries. An
  // empty sequence leaves 0x00, which never matches, until kPmicSet1ProgramAttempts tries are
  // spent.
  const Case cases[] = {
      {R"(["0xD9"])", EFI_SUCCESS, 1},
      {R"([0, 1, "0x59"])", EFI_SUCCESS, 3},
      {"[]", EFI_TIMEOUT, kPmicSet1ProgramAttempts},
  };
  for (const Case& c : cases) {
    Selected hw(Board(R"({"0x27": "0x00"})", std::string(R"("read_only": ["0x27"], "read_sequence": {"0x27": )") +
                                                 c.reads + "}"));
    EXPECT_EQ(kSet.ProgramAndVerify(), c.status) << c.reads;
    const auto lines = hw.Take();
    ASSERT_EQ(lines.size(), 2 * c.attempts) << c.reads;
    // Each try is a write of 0x59 followed by a read back, so the even entries are all writes.
    for (size_t i = 0; i < lines.size(); i += 2) EXPECT_EQ(lines[i], "W5E:27=59");
  }
}

TEST(PmicSet1, DetectionDecodesTheSecondDeviceAndTypeSettingsFollowIt) {
  struct Case {
    int value;
    UINT8 code;
    BOOLEAN detected;
    const char* written;  // to 0x6B:0x00 holding 0xF7, or none
  };
  // The top two bits of 0x6B:0x08 give the code: 01 gives 3, 10 gives 1, and 11 gives 2. 00 is not
  // detected. Codes 3 and 2 merge 0xF7 to 0xF5, code 1 to 0xF2.
  const Case cases[] = {{0x00, 0, FALSE, nullptr}, {0x3F, 0, FALSE, nullptr}, {0x40, 3, TRUE, "F5"},
                        {0x80, 1, TRUE, "F2"},     {0xC0, 2, TRUE, "F5"}};
  for (const Case& c : cases) {
    Selected hw(Board("{}", "", R"({"0x08": )" + std::to_string(c.value) + R"(, "0x00": "0xF7"})"));
    UINT8 code = 0xAA;
    EXPECT_EQ(kSet.DetectType(&code), c.detected) << c.value;
    EXPECT_EQ(code, c.code) << c.value;
    // Skip drops the detection read, so Take shows only ApplyTypeSettings. That step reads 0x08
    // again for itself.
    hw.Skip();
    EXPECT_EQ(kSet.ApplyTypeSettings(0x12345678), EFI_SUCCESS);  // the argument plays no part
    std::vector<std::string> expected = {"R6B:08=" + Hex(c.value)};
    if (c.written) {
      expected.push_back("R6B:00=F7");
      expected.push_back(std::string("W6B:00=") + c.written);
    }
    EXPECT_EQ(hw.Take(), expected) << c.value;
  }
}

TEST(PmicSet1, SettingsDProgramsTheSecondDeviceThenTheMainOne) {
  Selected hw(Board("{}"));
  EXPECT_EQ(kSet.ApplySettingsD(), EFI_SUCCESS);
  // Six writes to the second device, then 0x60 is written 0x00 and then 0x3D on the main device.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6B:00=35", "W6B:01=1A", "W6B:02=80", "W6B:03=11", "W6B:04=D6",
                                                 "W6B:05=8C", "W5E:60=00", "W5E:60=3D"}));
  EXPECT_EQ(kSet.ApplySettingsB(), EFI_SUCCESS);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R5E:02=00", "W5E:02=C0"}));
}

TEST(PmicSet1, MultiByteValuesAndIdentification) {
  Selected hw(Board(R"({"0x63": "0x12", "0x64": "0x34", "0x65": "0x56", "0x66": "0x78",
                        "0x67": "0x9A", "0x68": "0xBC", "0x69": "0xDE", "0x00": "0xA9"})"));
  // 0x63 is the most significant byte but is read last; the 24-bit value is likewise read from
  // 0x69 down to 0x67.
  EXPECT_EQ(kSet.Read32BitValue(), 0x12345678u);
  EXPECT_EQ(kSet.Read24BitValue(), 0x9ABCDEu);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R5E:66=78", "R5E:65=56", "R5E:64=34", "R5E:63=12", "R5E:69=DE",
                                                 "R5E:68=BC", "R5E:67=9A"}));
  UINT8 first = 0, second = 0;
  EXPECT_EQ(kSet.GetDeviceId(&first, &second), EFI_SUCCESS);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 5);
  // Both identification values come from the one read of 0x00.
  EXPECT_EQ(hw.Take().size(), 1u);
}

TEST(PmicSet1, EventRegisterAcknowledgeAndClears) {
  Selected hw(Board(R"({"0x12": "0x9C"})"));
  EXPECT_EQ(kSet.AcknowledgeEvents(), 0x9C);
  EXPECT_EQ(kSet.ClearAlertFlags(), EFI_SUCCESS);
  kSet.ClearEventFlags();
  kSet.ClearEventWord();  // does nothing on this board
  // Acknowledging writes the read 0x9C back. ClearAlertFlags writes 0xE0 and ClearEventFlags
  // writes 0x1F; ClearEventWord adds nothing.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R5E:12=9C", "W5E:12=9C", "W5E:12=E0", "W5E:12=1F"}));
}

TEST(PmicSet1, EveryAccessHoldsTheSemaphoreByItself) {
  Selected hw(Board("{}"));
  kSet.Read32BitValue();
  kSet.ApplySettingsD();  // controller 2 too
  // Read32BitValue makes four reads and ApplySettingsD eight writes, on both controllers. That
  // gives twelve transfers, each with its own request.
  EXPECT_EQ(SemaphoreRequests(hw.Events()), 4u + 8u);
}

}  // namespace set1_cases
}  // namespace
