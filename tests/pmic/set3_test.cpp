// Board type 3: seven devices on controller 6 reached by direct transfers
// with settling delays; the set-up depends on the board variant.
#include <gtest/gtest.h>

#include <algorithm>

#include "pmic/pmic_set3.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace set3_cases {

using pmic_test::Devices;
using pmic_test::Hex;
using pmic_test::PmicBoard;

const PmicOperations& kSet = kPmicSet3;

// All seven devices; main, auxiliary and converter with the given registers
// (JSON objects with their own further keys).
std::string Board(const std::string& main = R"("registers": {})", const std::string& aux = R"("registers": {})",
                  const std::string& converter = R"("registers": {})", const std::string& more = "") {
  // The main device 0x6E, auxiliary 0x5E and converter 0x4F take the caller's JSON members. The
  // four devices at 0x10, 0x18, 0x12 and 0x1A list no registers and only receive writes such as
  // 30=D3.
  return Devices(R"([{"controller": 6, "address": "0x6E", )" + main + R"(},
                     {"controller": 6, "address": "0x5E", )" + aux + R"(},
                     {"controller": 6, "address": "0x4F", )" + converter + R"(},
                     {"controller": 6, "address": "0x10"}, {"controller": 6, "address": "0x18"},
                     {"controller": 6, "address": "0x12"}, {"controller": 6, "address": "0x1A"}])",
                 more);
}

// Builds the firmware member holding a platform record with board type 3 and the given variant; it
// is passed as Board's more argument.
std::string Variant(int variant) {
  return R"("firmware": {"platform_info": {"board_type": 3, "board_variant": )" + std::to_string(variant) + "}}";
}

// True only when some line equals line exactly; a prefix does not match.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Three firmware forms count as having no record: a null record, a hob_list set to false, and a
// record of size 169 even though it names variant 8. Each gives the same fixed access count, no
// variant step, and the common write to 0x1A.
TEST(PmicSet3, InitializeWithoutAPlatformRecordRunsTheCommonSetUp) {
  // A record too short for the board type counts as none, whatever its variant byte says.
  for (const std::string& firmware :
       {std::string(R"("firmware": {"platform_info": null})"), std::string(R"("firmware": {"hob_list": false})"),
        std::string(R"("firmware": {"platform_info": {"board_type": 3, "board_variant": 8, "size": 169}})")}) {
    PmicBoard hw(Board(R"("registers": {})", R"("registers": {})", R"("registers": {})", firmware));
    EXPECT_EQ(kSet.Initialize(), EFI_SUCCESS);
    const auto lines = hw.Take();
    EXPECT_EQ(lines.size(), 2u + 19 * 2 + 4 + 2 + 1 + 4 + 2 + 2) << firmware;
    EXPECT_FALSE(Contains(lines, "W5E:25=6B")) << firmware;  // no variant-8 sequence
    EXPECT_FALSE(Contains(lines, "W6E:CD=33")) << firmware;  // no variant-9/10 writes
    EXPECT_TRUE(Contains(lines, "W1A:30=D3")) << firmware;
  }
}

// Variant 8 adds the indirect sequence through 0x5E, and 9 and 10 add the extra writes to 0x6E and
// 0x4F. Variants 0, 7 and 11 get neither. Every variant gets the writes to the four plain devices
// and W6E:2A=1F.
TEST(PmicSet3, VariantsChooseTheirExtraSteps) {
  struct Case {
    int variant;
    bool indirect, extra;
  };
  for (const Case& c : {Case{8, true, false}, Case{9, false, true}, Case{10, false, true}, Case{0, false, false},
                        Case{7, false, false}, Case{11, false, false}}) {
    PmicBoard hw(Board(R"("registers": {})", R"("registers": {})", R"("registers": {})", Variant(c.variant)));
    const double start = hw.NowUs();
    kSet.Initialize();
    const double elapsed = hw.NowUs() - start;
    const auto lines = hw.Take();
    EXPECT_EQ(Contains(lines, "W5E:25=6B"), c.indirect) << c.variant;
    EXPECT_EQ(Contains(lines, "W6E:CD=33"), c.extra) << c.variant;
    EXPECT_EQ(Contains(lines, "W4F:CC=2A"), c.extra) << c.variant;
    for (const char* device : {"10", "18", "12", "1A"}) EXPECT_TRUE(Contains(lines, std::string("W") + device + ":30=D3"));
    EXPECT_TRUE(Contains(lines, "W6E:2A=1F"));
    // The settling delays alone: 4.285 ms, 1.7 ms more for the indirect
    // settings, 0.3 ms more for the extra writes.
    const double delays = 4285 + (c.indirect ? 1700 : 0) + (c.extra ? 300 : 0);
    // Elapsed time is bounded only from below, since transfers add time beyond the settling
    // delays. The bounds are 4285 µs in general, 5985 for variant 8, and 4585 for variants 9 and
    // 10.
    EXPECT_GT(elapsed, delays) << c.variant;
  }
}

// Variant 8 sets bit 0 of 0x07 twice by read-modify-write; the second read sees 0x81 and writes it
// back unchanged.
TEST(PmicSet3, ReadModifyWritesOfTheAuxiliaryDevice) {
  struct Case {
    const char* aux;
    std::vector<std::string> control;  // accesses of register 0x07
  };
  const Case cases[] = {
      {R"("registers": {"0x07": "0x80"})", {"R5E:07=80", "W5E:07=81", "R5E:07=81", "W5E:07=81"}},
      // A failed read leaves the buffer at 0: the bit alone is written.
      {R"("registers": {"0x07": "0x80"}, "nak_reads": ["0x07"])", {"P5E:07", "W5E:07=01", "P5E:07", "W5E:07=01"}},
  };
  // Only the accesses of 0x07 are kept for comparison, including failed reads, which appear as
  // P5E:07.
  for (const Case& c : cases) {
    PmicBoard hw(Board(R"("registers": {})", c.aux, R"("registers": {})", Variant(8)));
    kSet.Initialize();
    std::vector<std::string> control;
    for (const auto& line : hw.Take()) {
      if (line.rfind("R5E:07", 0) == 0 || line.rfind("W5E:07", 0) == 0 || line == "P5E:07") control.push_back(line);
    }
    EXPECT_EQ(control, c.control) << c.aux;
  }
}

// Each indirect access writes 0x6B to 0x25 and the target to 0x26. A read then writes 0x02 to 0x24
// and reads 0x28; a write puts the value in 0x27 and 0x01 in 0x24. Reading 0xFF for target 0x05
// leads to writing 0xCF, and reading 0x10 for target 0x01 leads to writing 0x20. The whole block
// follows 0x17 going from 0x02 to 0x42 and ends with 0x7E written to 0x1D.
TEST(PmicSet3, IndirectSettingsOfTheDeviceBehindTheAuxiliaryOne) {
  // What the indirect read returns: register 0x28, first for target 0x05, then 0x01.
  PmicBoard hw(Board(R"("registers": {})", R"("registers": {"0x17": "0x02"}, "read_sequence": {"0x28": ["0xFF", "0x10"]})",
                     R"("registers": {})", Variant(8)));
  kSet.Initialize();
  const auto lines = hw.Take();
  const auto first = std::find(lines.begin(), lines.end(), "R5E:17=02");
  ASSERT_NE(first, lines.end());
  const std::vector<std::string> expected = {
      "R5E:17=02", "W5E:17=42",
      "W5E:25=6B", "W5E:26=05", "W5E:24=02", "R5E:28=FF", "W5E:25=6B", "W5E:26=05", "W5E:27=CF", "W5E:24=01",
      "W5E:25=6B", "W5E:26=01", "W5E:24=02", "R5E:28=10", "W5E:25=6B", "W5E:26=01", "W5E:27=20", "W5E:24=01",
      "W5E:1D=7E"};
  // The slice starts at the read of 0x17 and spans exactly the expected length; ASSERT_NE makes
  // sure that start exists.
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
}

// Register 0x137 holds 0xA5123456. Only its top byte 0xA5 goes to 0x3B, and Show{.sideband}
// exposes the single SR137 read.
TEST(PmicSet3, SidebandHighByteGoesToTheAuxiliaryDevice) {
  PmicBoard hw(Board(R"("registers": {})", R"("registers": {})", R"("registers": {})",
                     R"("sideband": {"0x137": "0xA5123456"})"));
  kSet.Initialize();
  const auto lines = hw.Take(pmic_test::Show{.sideband = true});
  EXPECT_TRUE(Contains(lines, "W5E:3B=A5"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SR137"), 1);
}

// Initialize captures 0x20 as the high byte and 0x21 as the low byte of the event word, then
// writes 0xFF to both. A failed read of 0x21 loses the whole word (0), while a failed read of 0x20
// keeps the low byte (0x0034).
TEST(PmicSet3, CapturedEventWordOutlivesTheClearing) {
  struct Case {
    const char* main;
    UINT16 word;
  };
  const Case cases[] = {
      {R"("registers": {"0x20": "0x12", "0x21": "0x34"})", 0x1234},
      {R"("registers": {"0x20": "0x12", "0x21": "0x34"}, "nak_reads": ["0x21"])", 0},
      {R"("registers": {"0x20": "0x12", "0x21": "0x34"}, "nak_reads": ["0x20"])", 0x0034},
  };
  for (const Case& c : cases) {
    PmicBoard hw(Board(c.main));
    // Each fresh board starts with an event word of 0.
    EXPECT_EQ(kSet.GetEventWord(), 0);  // before any Initialize
    kSet.Initialize();
    EXPECT_EQ(kSet.GetEventWord(), c.word) << c.main;
    // The device's registers were cleared; the captured word stays.
    EXPECT_EQ(hw.Register(6, 0x6E, 0x20), 0xFF);
    EXPECT_EQ(hw.Register(6, 0x6E, 0x21), 0xFF);
    hw.Skip();
    kSet.ClearEventWord();
    EXPECT_EQ(kSet.GetEventWord(), c.word) << c.main;
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6E:20=FF", "W6E:21=FF"}));
  }
}

// Converter result bytes (high, low) ready on the first try.
std::string Ready(int high, int low) {
  // Main register 0x08 is read-only at 2, so the status check passes on the first try. high and
  // low become converter registers 0x06 and 0x07.
  return Board(R"("registers": {"0x08": 2}, "read_only": ["0x08"])", R"("registers": {})",
               R"("registers": {"0x06": )" + std::to_string(high) + R"(, "0x07": )" + std::to_string(low) + "}");
}

// ReadConversionA writes 0x15, 0x02 and 0x08 of the main device, requests a conversion with
// W4F:02=10, and checks 0x08. It then reads low 0x07 before high 0x06. With high nibble 1, the raw
// value (high & 0x0F) × 256 + low is scaled by 0.260420: 0x12, 0x34 gives 564 and then 146, and
// 0x1F, 0xFF gives 4095 and then 1066. High nibbles 0x0, 0x9 and 0xF give 0.
TEST(PmicSet3, ConversionIsScaledByTheHighNibble) {
  struct Case {
    int high, low;
    UINT16 result;
  };
  const Case cases[] = {{0x12, 0x34, 146}, {0x8F, 0xFF, 8}, {0x9F, 0xFF, 0}, {0x0F, 0xFF, 0}, {0x1F, 0xFF, 1066},
                        {0xFF, 0xFF, 0}, {0x3A, 0x00, 166}};
  for (const Case& c : cases) {
    PmicBoard hw(Ready(c.high, c.low));
    const double start = hw.NowUs();
    EXPECT_EQ(kSet.ReadConversionA(), c.result) << c.high << " " << c.low;
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6E:15=FD", "W6E:02=F7", "W6E:08=FF", "W4F:02=10", "R6E:08=02",
                                                   "R4F:07=" + Hex(c.low), "R4F:06=" + Hex(c.high)}));
    // 8 ms before the first try, 4 ms in a successful one.
    EXPECT_GT(hw.NowUs() - start, 12000.0);
    // The upper bound rules out a second try.
    EXPECT_LT(hw.NowUs() - start, 13500.0);
  }
}

// A read_sequence of 0, 1, 2 on 0x08 makes only the third check succeed, and each try is preceded
// by a fresh request.
TEST(PmicSet3, ConversionRetriesAndGivesUp) {
  {
    // Ready on the third try.
    PmicBoard hw(Board(R"("registers": {"0x08": 0}, "read_only": ["0x08"], "read_sequence": {"0x08": [0, 1, 2]})",
                       R"("registers": {})", R"("registers": {"0x06": "0x12", "0x07": "0x34"})"));
    EXPECT_EQ(kSet.ReadConversionA(), 146);
    const auto lines = hw.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "W6E:08=FF"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "W4F:02=10"), 3);
  }
  {
    // Never ready: ten tries, each followed by a new request, and 0.
    PmicBoard hw(Board(R"("registers": {"0x08": 0}, "read_only": ["0x08"])", R"("registers": {})",
                       R"("registers": {"0x06": "0x12", "0x07": "0x34"})"));
    const double start = hw.NowUs();
    EXPECT_EQ(kSet.ReadConversionA(), 0);
    const auto lines = hw.Take();
    // Every check reads 00. There is one request before the first check and another after each
    // failed check, so requests outnumber checks by one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "R6E:08=00"), kPmicSet3ConversionTries);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "W6E:08=FF"), kPmicSet3ConversionTries + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "W4F:02=10"), kPmicSet3ConversionTries + 1);
    EXPECT_FALSE(Contains(lines, "R4F:06=12"));
    // The time bounds bracket all the tries' waits. The zero result then makes CheckMeasurement
    // return FALSE.
    EXPECT_GT(hw.NowUs() - start, 68000.0);
    EXPECT_LT(hw.NowUs() - start, 75000.0);
    EXPECT_EQ(kSet.CheckMeasurement(), FALSE);
  }
  {
    // The status read fails: no more tries.
    PmicBoard hw(Board(R"("registers": {}, "nak_reads": ["0x08"])", R"("registers": {})",
                       R"("registers": {"0x06": "0x12", "0x07": "0x34"})"));
    // A failed status read ends the conversion at once. The trace stops at the NAK, and the time
    // stays under 9.5 ms, little beyond the first wait.
    const double start = hw.NowUs();
    EXPECT_EQ(kSet.ReadConversionA(), 0);
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6E:15=FD", "W6E:02=F7", "W6E:08=FF", "W4F:02=10", "P6E:08", "NAK6E"}));
    EXPECT_LT(hw.NowUs() - start, 9500.0);
  }
}

// Results from 90 to 110 inclusive pass; 89 and 111 fail. With high nibble 1, 0x5A gives a raw 346
// and then 90, 0xA7 gives 423 and then 110, and 0x80 gives 384 and then 100. A zero reading fails.
TEST(PmicSet3, CheckMeasurementAcceptsNinetyToOneHundredTen) {
  struct Case {
    int high, low;  // raw = (high AND 0x0F) x 256 + low, scaled by 260420 millionths
    UINT16 value;
    BOOLEAN within;
  };
  const Case cases[] = {{0x11, 0x5A, 90, TRUE},  {0x11, 0xA7, 110, TRUE}, {0x11, 0x56, 89, FALSE},
                        {0x11, 0xAB, 111, FALSE}, {0x00, 0x00, 0, FALSE},  {0x11, 0x80, 100, TRUE}};
  for (const Case& c : cases) {
    PmicBoard hw(Ready(c.high, c.low));
    EXPECT_EQ(kSet.ReadConversionA(), c.value);
    EXPECT_EQ(kSet.CheckMeasurement(), c.within) << c.value;
  }
}

// Flags come from 0x22, status C from 0x1E, and status D from bit 4 of 0x27. AcknowledgeEvents
// writes 0x40 to 0x27 and returns the next read of it, 0x33 from read_sequence. ClearEventFlags
// writes 0xFF to 0x22.
TEST(PmicSet3, EventAndStatusRegisters) {
  {
    PmicBoard hw(Board(R"("registers": {"0x22": "0x5A", "0x1E": "0x01", "0x27": "0x10"}, "read_sequence": {"0x27": ["0x10", "0x33"]})"));
    UINT8 flags = 0;
    EXPECT_EQ(kSet.GetEventFlags(&flags), EFI_SUCCESS);
    EXPECT_EQ(flags, 0x5A);
    EXPECT_EQ(kSet.TestStatusC(), TRUE);
    EXPECT_EQ(kSet.TestStatusD(), FALSE);  // bit 4 set
    EXPECT_EQ(kSet.AcknowledgeEvents(), 0x33);
    kSet.ClearEventFlags();
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:22=5A", "R6E:1E=01", "R6E:27=10", "W6E:27=40", "R6E:27=33",
                                                   "W6E:22=FF"}));
  }
  // Failed reads: the flags stay as they were and the read's status is returned.
  PmicBoard hw(Devices("[]"));
  // With no device, the flags byte keeps 0x77, status C reads FALSE, status D reads TRUE, and
  // acknowledging returns 0.
  UINT8 flags = 0x77;
  EXPECT_EQ(kSet.GetEventFlags(&flags), EFI_DEVICE_ERROR);
  EXPECT_EQ(flags, 0x77);
  EXPECT_EQ(kSet.TestStatusC(), FALSE);
  EXPECT_EQ(kSet.TestStatusD(), TRUE);
  EXPECT_EQ(kSet.AcknowledgeEvents(), 0);
}

// A wait precedes each clearing write: more than 500 µs for the single write to 0x22, and more
// than 1000 µs for the two writes to 0x20 and 0x21.
TEST(PmicSet3, ClearingWaitsBeforeEachWrite) {
  PmicBoard hw(Board());
  double start = hw.NowUs();
  kSet.ClearEventFlags();
  EXPECT_GT(hw.NowUs() - start, 500.0);
  start = hw.NowUs();
  kSet.ClearEventWord();
  EXPECT_GT(hw.NowUs() - start, 1000.0);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W6E:22=FF", "W6E:20=FF", "W6E:21=FF"}));
}

}  // namespace set3_cases
}  // namespace
