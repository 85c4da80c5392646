// Board type 2: one device at 0x34 on controller 6, every access guarded.
#include <gtest/gtest.h>

#include <algorithm>

#include "pmic/module_state.h"
#include "pmic/pmic_set2.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace set2_cases {

using pmic_test::Devices;
using pmic_test::Hex;
using pmic_test::PmicBoard;
using pmic_test::SemaphoreRequests;

// Every call below goes through this operation table. The guarded operations also check the global
// PmicBoardType, so most tests use Selected to set it to 2 first.
const PmicOperations& kSet = kPmicSet2;

// Builds the one-device scenario at address 0x34 on controller 6. registers is a JSON object,
// device_more is spliced into the same device object after a comma, and more goes to Devices
// unchanged; an empty device_more adds nothing.
std::string Board(const std::string& registers, const std::string& device_more = "", const std::string& more = "") {
  return Devices(R"([{"controller": 6, "address": "0x34", "registers": )" + registers +
                     (device_more.empty() ? "" : ", " + device_more) + "}]",
                 more);
}

// Sets PmicBoardType to 2 after the base board is built. Tests that want the guard to refuse use
// PmicBoard directly and set the type to 1 instead.
struct Selected : PmicBoard {
  explicit Selected(const std::string& scenario) : PmicBoard(scenario) { PmicBoardType = 2; }
};

// Returns the lines before the first one equal to stop, excluding stop itself. If stop never
// occurs, the whole list comes back.
std::vector<std::string> Before(const std::vector<std::string>& lines, const std::string& stop) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line == stop) break;
    out.push_back(line);
  }
  return out;
}

// Only the blank device, with both E0 and E1 reading 0, gets the four calibration writes. A
// nonzero E1 stops after reading it, and a nonzero E0 stops after the first read. Everything from
// the first R34:C0=00 onward is cut off, so only the prefix is compared.
TEST(PmicSet2, InitializeProgramsCalibrationOnlyOnABlankDevice) {
  struct Case {
    const char* registers;
    std::vector<std::string> before_curve;
  };
  const Case cases[] = {
      {R"({"0xE0": 0, "0xE1": 0})",
       {"R34:E0=00", "R34:E1=00", "W34:E0=9B", "W34:E1=44", "W34:BA=C0", "W34:BB=46"}},
      {R"({"0xE0": 0, "0xE1": "0x12"})", {"R34:E0=00", "R34:E1=12"}},
      {R"({"0xE0": "0x9B", "0xE1": 0})", {"R34:E0=9B"}},
  };
  for (const Case& c : cases) {
    Selected hw(Board(c.registers));
    EXPECT_EQ(kSet.Initialize(), EFI_SUCCESS);
    EXPECT_EQ(Before(hw.Take(), "R34:C0=00"), c.before_curve) << c.registers;
  }
  // A device that does not answer reads 0xFF: nothing is programmed.
  Selected absent(Devices("[]"));
  kSet.Initialize();
  // Initialize still runs its full sequence against the missing device; any calibration write
  // would add to this fixed count.
  EXPECT_EQ(absent.Take().size(), 1u + 32 * 2 + 9 + 38 * 2);
}

// The value t goes in the top byte of sideband register 0x137, so t = 100 gives 0x64000000. E0 = 1
// keeps calibration out of the trace, as in the case above. The byte written to 0x26, right after
// W34:14=50, must be the f paired with that t.
TEST(PmicSet2, ThermalValueComesFromTheSidebandRegister) {
  struct Case {
    int t;
    int f;
  };
  for (const Case& c : {Case{100, 0x0E}, Case{171, 50}, Case{172, 50}, Case{175, 0x33}, Case{0, 0xDD}, Case{71, 0},
                        Case{255, 71}}) {
    Selected hw(Board(R"({"0xE0": 1})", "", R"("sideband": {"0x137": )" + std::to_string(uint32_t(c.t) << 24) + "}"));
    kSet.Initialize();
    const auto lines = hw.Take();
    const auto at = std::find(lines.begin(), lines.end(), "W34:14=50");
    // ASSERT_NE leaves the test when the marker write is missing, so at names a real element
    // before it is dereferenced.
    ASSERT_NE(at, lines.end()) << c.t;
    EXPECT_EQ(*(at + 1), "W34:26=" + Hex(c.f)) << c.t;
  }
}

// The reading is twelve bits: 0x78 shifted left by four, with the top nibble of 0x79 below it. So
// 0x64, 0x80 gives 1600 + 8 = 1608, and 1608 × 1.1 = 1768.8 truncates to 1768. A zero reading
// falls back to the spare pair 0xA0/0xA1, where 0x10, 0x20 gives 258 and then 283. An empty map
// yields 0 after reading both pairs, four reads in all.
TEST(PmicSet2, ReadingIsTwelveBitsScaledByElevenTenths) {
  struct Case {
    const char* registers;
    UINT16 result;
    size_t reads;
  };
  const Case cases[] = {
      {R"({"0x78": "0x64", "0x79": "0x80"})", 1768, 2},                               // v = 1608
      {R"({"0x78": 0, "0x79": "0x0F", "0xA0": "0x10", "0xA1": "0x20"})", 283, 4},   // v 0: the spare registers, v = 258
      {R"({"0x78": "0xFF", "0x79": "0xF0"})", 4504, 2},                              // v = 4095
      {"{}", 0, 4},
  };
  for (const Case& c : cases) {
    Selected hw(Board(c.registers));
    EXPECT_EQ(kSet.ReadConversionB(), c.result) << c.registers;
    const auto lines = hw.Take();
    ASSERT_EQ(lines.size(), c.reads) << c.registers;
    // Whatever the result, 0x79 must be the first register read.
    EXPECT_EQ(lines[0].substr(0, 6), "R34:79");  // the low register first
  }
}

// Register 0x58 is the high byte and 0x59 the low one. The cases put high bytes 0xEF and 0xF0 on
// either side of the limit, and 0x00/0x00 also counts as low. Exactly those two reads are traced
// each time.
TEST(PmicSet2, CheckMeasurementAgainstItsLimit) {
  struct Case {
    int high, low;
    BOOLEAN low_reading;
  };
  for (const Case& c : {Case{0xEF, 0x0F, TRUE}, Case{0xF0, 0x00, FALSE}, Case{0xEF, 0xFF, TRUE}, Case{0x00, 0x00, TRUE}}) {
    Selected hw(Board(R"({"0x58": )" + std::to_string(c.high) + R"(, "0x59": )" + std::to_string(c.low) + "}"));
    EXPECT_EQ(kSet.CheckMeasurement(), c.low_reading) << c.high;
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R34:58=" + Hex(c.high), "R34:59=" + Hex(c.low)}));
  }
  // Built as a plain PmicBoard with PmicBoardType set to 1, so CheckMeasurement returns
  // kPmicSet2NoMeasurementResult. The empty i2c trace shows it never touched the bus.
  PmicBoard other(Board(R"({"0x58": 0})"));
  PmicBoardType = 1;
  EXPECT_EQ(kSet.CheckMeasurement(), kPmicSet2NoMeasurementResult);
  EXPECT_TRUE(other.Trace("i2c").empty());
}

// TestStatusD reads 0x4C and 0x02. In these cases, bit 6 of 0x4C (0x40, 0x60) gives FALSE;
// otherwise bit 5 of 0x4C or bit 0 of 0x02 gives TRUE. 0x9F with 0x02 = 1 is TRUE because bit 6 is
// clear.
TEST(PmicSet2, StatusTests) {
  struct Case {
    int reg4c, reg02;
    BOOLEAN d;
  };
  for (const Case& c : {Case{0x20, 0x00, TRUE}, Case{0x20, 0x01, TRUE}, Case{0x00, 0x01, TRUE}, Case{0x00, 0x00, FALSE},
                        Case{0x40, 0x01, FALSE}, Case{0x60, 0x01, FALSE}, Case{0x9F, 0x01, TRUE}}) {
    Selected hw(Board(R"({"0x4C": )" + std::to_string(c.reg4c) + R"(, "0x02": )" + std::to_string(c.reg02) + "}"));
    EXPECT_EQ(kSet.TestStatusD(), c.d) << c.reg4c << " " << c.reg02;
    EXPECT_EQ(hw.Take().size(), 2u);
  }
  // These three tests share one board whose trace is never checked; only their results are
  // compared.
  Selected hw(Board(R"({"0x00": "0x20", "0x01": "0xDF", "0xB8": "0xD7"})"));
  EXPECT_EQ(kSet.TestStatusC(), TRUE);
  EXPECT_EQ(kSet.TestStatusA(), FALSE);
  EXPECT_EQ(kSet.TestStatusF(), TRUE);
}

// One board feeds all the flag and value readers. For example, the event 0x07 comes from 0x02 =
// 0xE7, the value 0x05 comes from 0xB9 = 0x85, and the device id is 0xCF and 3.
TEST(PmicSet2, FlagsAndValues) {
  {
    Selected hw(Board(R"({"0x02": "0xE7", "0x48": "0x08", "0x49": "0x80", "0xB9": "0x85", "0x03": "0xFF"})"));
    UINT8 event = 0;
    EXPECT_EQ(kSet.GetEventFlags(&event), EFI_SUCCESS);
    EXPECT_EQ(event, 0x07);
    UINT32 alert = 0, status = 0;
    EXPECT_EQ(kSet.GetAlertFlags(&alert), EFI_SUCCESS);
    EXPECT_EQ(alert, 0x1Cu);
    EXPECT_EQ(kSet.GetEventWord(), 0x1C);
    EXPECT_EQ(kSet.GetStatusFlags(&status), EFI_SUCCESS);
    EXPECT_EQ(status, 0x05u);
    EXPECT_EQ(kSet.GetValueIfValid(), 0x05);
    EXPECT_EQ(kSet.GetValueRaw(), 0x05);
    UINT8 first = 0, second = 0;
    EXPECT_EQ(kSet.GetDeviceId(&first, &second), EFI_SUCCESS);
    EXPECT_EQ(first, 0xCF);
    EXPECT_EQ(second, 3);
    // Skip drops the accesses so far, leaving only the event traffic. PeekEvents reads 0x02 once,
    // and AcknowledgeEvents reads it and writes the same 0xE7 back. ClearEventFlags reads it again
    // and writes 0x07.
    hw.Skip();
    UINT64 peeked = 0;
    EXPECT_EQ(kSet.PeekEvents(&peeked), EFI_SUCCESS);
    EXPECT_EQ(peeked, 0xE7u);
    EXPECT_EQ(kSet.AcknowledgeEvents(), 0xE7);
    kSet.ClearEventFlags();
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R34:02=E7", "R34:02=E7", "W34:02=E7", "R34:02=E7", "W34:02=07"}));
  }

  // The raw value keeps the low seven bits of 0xB9: 0x85 gives 0x05 and 0xFF gives 0x7F. The valid
  // reading returns 0xFF for 0x05 and for 0xFF, and 0 for 0x80.
  struct Value {
    int reg;
    UINT16 valid, raw;
  };
  for (const Value& v : {Value{0x85, 0x05, 0x05}, Value{0x05, 0xFF, 0x05}, Value{0xFF, 0xFF, 0x7F}, Value{0x80, 0x00, 0x00}}) {
    Selected values(Board(R"({"0xB9": )" + std::to_string(v.reg) + "}"));
    EXPECT_EQ(kSet.GetValueIfValid(), v.valid) << v.reg;
    EXPECT_EQ(kSet.GetValueRaw(), v.raw) << v.reg;
  }
}

// A null pointer is refused before any bus access. With no device every read answers 0xFF, and the
// derived values show it: alert 0x1C, status 0x05, raw value 0x7F and valid value 0xFF. The event
// byte is zeroed alongside EFI_DEVICE_ERROR, while save and restore still report EFI_SUCCESS.
TEST(PmicSet2, FlagReadersRefuseANullPointerAndFailedReadsShowAllBitsSet) {
  Selected hw(Devices("[]"));
  EXPECT_EQ(kSet.GetEventFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(kSet.GetAlertFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(kSet.GetStatusFlags(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(hw.accesses().empty());
  UINT8 event = 0x5A;
  EXPECT_EQ(kSet.GetEventFlags(&event), EFI_DEVICE_ERROR);
  EXPECT_EQ(event, 0);
  UINT32 alert = 0, status = 0;
  kSet.GetAlertFlags(&alert);
  kSet.GetStatusFlags(&status);
  EXPECT_EQ(alert, 0x1Cu);
  EXPECT_EQ(status, 0x05u);
  EXPECT_EQ(kSet.TestStatusA(), TRUE);
  EXPECT_EQ(kSet.TestStatusC(), TRUE);
  EXPECT_EQ(kSet.TestStatusF(), FALSE);
  EXPECT_EQ(kSet.GetValueIfValid(), 0xFF);
  EXPECT_EQ(kSet.GetValueRaw(), 0x7F);
  UINT64 peeked = 0;
  kSet.PeekEvents(&peeked);
  EXPECT_EQ(peeked, 0xFFu);
  UINT8 saved = 0;
  EXPECT_EQ(kSet.SaveAndDisable(&saved), EFI_SUCCESS);
  EXPECT_EQ(kSet.RestoreAndEnable(1), EFI_SUCCESS);
}

// SaveAndDisable keeps the low two bits of 0x36, so 0x0F gives 0x03. It then clears bit 3 of 0x36
// and of 0x8F: 0x0F becomes 0x07 and 0xFF becomes 0xF7.
TEST(PmicSet2, SaveAndRestoreTheSettingAndItsEnableBits) {
  {
    Selected hw(Board(R"({"0x36": "0x0F", "0x8F": "0xFF"})"));
    UINT8 saved = 0;
    EXPECT_EQ(kSet.SaveAndDisable(&saved), EFI_SUCCESS);
    EXPECT_EQ(saved, 0x03);
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R34:36=0F", "W34:36=07", "R34:8F=FF", "W34:8F=F7"}));
  }

  // RestoreAndEnable first replaces the low two bits of 0x36 with the saved value: 0x05 & ~0x03 |
  // 0x02 = 0x06. A second read-modify-write then sets bit 3 (0x06 to 0x0E), and bit 3 is also set
  // in 0x8F (0x00 to 0x08).
  Selected restore(Board(R"({"0x36": "0x05", "0x8F": "0x00"})"));
  EXPECT_EQ(kSet.RestoreAndEnable(0x02), EFI_SUCCESS);
  EXPECT_EQ(restore.Take(), (std::vector<std::string>{"R34:36=05", "W34:36=06", "R34:36=06", "W34:36=0E", "R34:8F=00",
                                                      "W34:8F=08"}));
}

// Only 0x20 and 0x40 program anything. With those, 0x33 goes from 0x08 to 0x07, 0x35 from 0xFF to
// 0x4F, and 0x33 is read again. Any other value, including 0 and 0x30, stops after the first read
// of 0x33, and every value returns EFI_SUCCESS.
TEST(PmicSet2, TypeSettingsOnlyForTheirValuesAndBoard) {
  struct Case {
    UINT32 value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0x20, {"R34:33=08", "W34:33=07", "R34:35=FF", "W34:35=4F", "R34:33=07"}},
      {0x40, {"R34:33=08", "W34:33=07", "R34:35=FF", "W34:35=4F", "R34:33=07"}},
      {0x30, {"R34:33=08"}},
      {0, {"R34:33=08"}},
  };
  for (const Case& c : cases) {
    Selected hw(Board(R"({"0x33": "0x08", "0x35": "0xFF"})"));
    EXPECT_EQ(kSet.ApplyTypeSettings(c.value), EFI_SUCCESS);
    EXPECT_EQ(hw.Take(), c.lines) << c.value;
  }
  // With PmicBoardType 1 the call is refused with EFI_UNSUPPORTED before any bus access.
  PmicBoard other(Board("{}"));
  PmicBoardType = 1;
  EXPECT_EQ(kSet.ApplyTypeSettings(0x20), EFI_UNSUPPORTED);
  EXPECT_TRUE(other.Trace("i2c").empty());
}

// Register 0x24 is read-only, so the write of 0x2C never changes it, and each verifying read comes
// from read_sequence. An answer of 0xAC is accepted after one write and read. With no queued
// answer, every attempt fails until kPmicSet2ProgramAttempts pairs are spent, and EFI_TIMEOUT is
// returned.
TEST(PmicSet2, ProgramAndVerifyWritesItsOwnValueInEveryImage) {
  struct Case {
    const char* reads;
    EFI_STATUS status;
    size_t attempts;
  };
  for (const Case& c : {Case{R"(["0xAC"])", EFI_SUCCESS, 1}, Case{"[]", EFI_TIMEOUT, kPmicSet2ProgramAttempts}}) {
    Selected hw(Board(R"({"0x24": 0})", std::string(R"("read_only": ["0x24"], "read_sequence": {"0x24": )") + c.reads + "}"));
    EXPECT_EQ(kSet.ProgramAndVerify(), c.status);
    const auto lines = hw.Take();
    ASSERT_EQ(lines.size(), 2 * c.attempts);
    EXPECT_EQ(lines[0], "W34:24=2C");
  }
}

// DetectType reads 0x00, reads 0x2C, writes the start bit into it, then polls 0x2C. The answer is
// bit 5 of 0x00, which 0xDF has clear. The code comes from 0x2F: high nibbles 1 to 3 pass through,
// while 0x40 and 0x8F give 0.
TEST(PmicSet2, DetectionFinishesWhenItsStartBitClears) {
  struct Case {
    const char* device_more;  // how register 0x2C behaves
    int status;               // register 0x00
    int result;               // register 0x2F
    BOOLEAN answer;
    UINT8 code;
    size_t checks;  // reads of 0x2C after the start
  };
  const Case cases[] = {
      // The start bit does not stick: finished at the first check.
      {R"("read_only": ["0x2C"])", 0x20, 0x10, TRUE, 1, 1},
      {R"("read_only": ["0x2C"])", 0x00, 0x20, FALSE, 2, 1},
      {R"("read_only": ["0x2C"])", 0xDF, 0x30, FALSE, 3, 1},
      {R"("read_only": ["0x2C"])", 0x20, 0x40, TRUE, 0, 1},
      {R"("read_only": ["0x2C"])", 0x20, 0x8F, TRUE, 0, 1},
      // Clears at the third check.
      {R"("read_only": ["0x2C"], "read_sequence": {"0x2C": [0, 1, 1, 0]})", 0x20, 0x30, TRUE, 3, 3},
      // Never clears: nine checks in ten waits, and code 0 without reading the result.
      {"", 0x20, 0x30, TRUE, kPmicSet2DetectionTimeoutCode, kPmicSet2DetectionWaits - 1},
  };
  for (const Case& c : cases) {
    Selected hw(Board(R"({"0x00": )" + std::to_string(c.status) + R"(, "0x2F": )" + std::to_string(c.result) + "}",
                      c.device_more));
    const double start = hw.NowUs();
    UINT8 code = 0xAA;
    EXPECT_EQ(kSet.DetectType(&code), c.answer) << c.device_more << " " << c.result;
    EXPECT_EQ(code, c.code) << c.device_more << " " << c.result;
    std::vector<std::string> expected = {"R34:00=" + Hex(c.status), "R34:2C=00", "W34:2C=01"};
    const bool sticks = std::string(c.device_more).empty();
    // Every check reads 01 except the last one of a non-sticking device, which reads 00.
    for (size_t i = 0; i < c.checks; ++i) expected.push_back(i + 1 == c.checks && !sticks ? "R34:2C=00" : "R34:2C=01");
    // The result register is read only after the bit clears. A timeout on a sticking device
    // returns the timeout code without reading it.
    if (c.code != kPmicSet2DetectionTimeoutCode || !sticks) expected.push_back("R34:2F=" + Hex(c.result));
    EXPECT_EQ(hw.Take(), expected) << c.device_more << " " << c.result;
    // Only a sticking device waits out every poll, so its elapsed time must exceed ten
    // microseconds per wait.
    if (sticks) {
      EXPECT_GT(hw.NowUs() - start, kPmicSet2DetectionWaits * 10.0);
    }
  }
}

// Bit 0 is set in 0x2C (0x80 to 0x81) and in 0x2F (0x30 to 0x31). Around them, 0x30 goes from 0x06
// to 0x05, 0x35 from 0xFF to 0x47, and 0x33 is written with 0xE7 without a prior read.
TEST(PmicSet2, SettingsDSetsBitZeroOfTheDetectionRegisters) {
  Selected hw(Board(R"({"0x30": "0x06", "0x2C": "0x80", "0x2F": "0x30", "0x35": "0xFF"})"));
  EXPECT_EQ(kSet.ApplySettingsD(), EFI_SUCCESS);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R34:30=06", "W34:30=05", "R34:2C=80", "W34:2C=81", "R34:2F=30",
                                                 "W34:2F=31", "R34:35=FF", "W34:35=47", "W34:33=E7"}));
  // The control register keeps what was set in it.
  EXPECT_EQ(hw.Register(6, 0x34, 0x2C), 0x81);
}

// Settings A sets bit 2 of 0x8F (0xF0 to 0xF4), and the GPIO step clears bit 2 of 0x92 (0xFF to
// 0xFB). Settings B then writes 0xF4 back to 0x8F unchanged. The direct write and read round-trip
// 0x66 through 0x50.
TEST(PmicSet2, OneEntryTablesAndRegisterAccess) {
  Selected hw(Board(R"({"0x8F": "0xF0", "0x92": "0xFF"})"));
  EXPECT_EQ(kSet.ApplySettingsA(), EFI_SUCCESS);
  EXPECT_EQ(kSet.ConfigureGpio(), EFI_SUCCESS);
  EXPECT_EQ(kSet.ApplySettingsB(), EFI_SUCCESS);
  EXPECT_EQ(kSet.WriteRegister(0x50, 0x66), EFI_SUCCESS);
  EXPECT_EQ(kSet.ReadRegister(0x50), 0x66);
  const auto events = hw.Events();
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R34:8F=F0", "W34:8F=F4", "R34:92=FF", "W34:92=FB", "R34:8F=F4",
                                                 "W34:8F=F4", "W34:50=66", "R34:50=66"}));
  // Three tables held once each, two single accesses.
  EXPECT_EQ(SemaphoreRequests(events), 5u);
}

}  // namespace set2_cases
}  // namespace
