// Board type 0: main device 0x6E and auxiliary device 0x5E on controller 6,
// unguarded.
#include <gtest/gtest.h>

#include "pmic/pmic_set0.h"
#include "tests/pmic/pmic_board.h"

namespace {
namespace set0_cases {

using pmic_test::Devices;
using pmic_test::Hex;
using pmic_test::PmicBoard;
using pmic_test::SemaphoreRequests;
using pmic_test::Show;

// Every test in this file calls the set-0 operations through this alias.
const PmicOperations& kSet = kPmicSet0;

// The main device with these registers (a JSON object) and more device keys, and the auxiliary device.
std::string Board(const std::string& main_registers, const std::string& main_more = "") {
  // The auxiliary device has no registers of its own. For example, Board("{}", R"("read_only":
  // ["0x72"])") puts the read_only key inside the main device's object.
  return Devices(R"([{"controller": 6, "address": "0x6E", "registers": )" + main_registers +
                 (main_more.empty() ? "" : ", " + main_more) + R"(},
                     {"controller": 6, "address": "0x5E"}])");
}

// One entry of a settings table: a register and the value the table puts in it.
struct RegisterValue {
  int reg, value;
};

// Read and write of each entry of a merge table with mask 0xFF on registers holding 0.
std::vector<std::string> FullMergeLines(const std::vector<RegisterValue>& table) {
  // With the register holding 0 and a mask of 0xFF, the merged value is the table value itself. So
  // {0x94, 0x4C} yields "R6E:94=00" followed by "W6E:94=4C".
  std::vector<std::string> lines;
  for (const auto& e : table) {
    lines.push_back("R6E:" + Hex(e.reg) + "=00");
    lines.push_back("W6E:" + Hex(e.reg) + "=" + Hex(e.value));
  }
  return lines;
}

// Applied when the identification byte is 0x00 or 0x2B.
const std::vector<RegisterValue> kFirstIdTable = {
    {0x94, 0x4C}, {0x95, 0x00}, {0x96, 0x4C}, {0x97, 0x00}, {0x99, 0x4C}, {0x9A, 0x00}, {0x9B, 0x4C},
    {0x9C, 0x00}, {0x9E, 0xCD}, {0x9F, 0x08}, {0xA0, 0x4C}, {0xA1, 0x00}, {0x90, 0x3F}};
// Applied for identification 0x1F, the same value that triggers the fixup.
const std::vector<RegisterValue> kSecondIdTable = {
    {0xC3, 0xCD}, {0xC4, 0x08}, {0x96, 0x4C}, {0x97, 0x00}, {0xC7, 0x4C}, {0xC8, 0x00}, {0x9B, 0x4C}, {0x9C, 0x00},
    {0xCB, 0x4C}, {0xCC, 0x00}, {0xA0, 0x4C}, {0xA1, 0x00}, {0xCF, 0x3D}, {0xD0, 0x97}, {0xA5, 0x3D}, {0xA6, 0xCA},
    {0xA7, 0x6A}, {0xA8, 0xF0}, {0xD3, 0x3D}, {0xD4, 0x97}, {0xAB, 0x3D}, {0xAC, 0xCA}, {0xAD, 0x6A}, {0xAE, 0xF0},
    {0xD7, 0xFE}, {0xD8, 0x17}, {0xB1, 0x7E}, {0xB2, 0x2A}, {0xB3, 0xFF}, {0x90, 0x3F}, {0x8E, 0x0B}};

TEST(PmicSet0, IdentificationChoosesTheSettingsTableAndTheFixup) {
  struct Case {
    int id;
    const std::vector<RegisterValue>* table;  // null: none
    bool fixup;
  };
  // Identifications 0x00 and 0x2B share the first table. 0x1F takes the second table and the
  // fixup. 0x05 and 0xFF get neither, and only the two identification reads appear.
  const Case cases[] = {{0x00, &kFirstIdTable, false}, {0x2B, &kFirstIdTable, false},
                        {0x1F, &kSecondIdTable, true}, {0x05, nullptr, false}, {0xFF, nullptr, false}};
  for (const Case& c : cases) {
    // The identification is written as a decimal JSON number through to_string; 0x1F becomes 31.
    PmicBoard hw(Board(R"({"0x00": )" + std::to_string(c.id) + R"(, "0x01": "0x42"})"));
    EXPECT_EQ(kSet.ApplySettingsA(), EFI_SUCCESS);
    std::vector<std::string> expected = {"R6E:00=" + Hex(c.id), "R6E:01=42"};
    if (c.table) {
      const auto lines = FullMergeLines(*c.table);
      expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(hw.Take(), expected) << c.id;

    EXPECT_EQ(kSet.ApplyIdFixup(), EFI_SUCCESS);
    const std::vector<std::string> fixup = {"R6E:00=1F", "W5E:FC=59", "W5E:FC=63", "W5E:FC=FF", "W6E:F5=50",
                                            "W5E:FC=59", "W5E:FC=63", "W5E:FC=00"};
    const std::vector<std::string> id_only = {"R6E:00=" + Hex(c.id)};
    // The events are taken before Take, because Take hands over the recorded accesses. The second
    // Take shows only the fixup, not ApplySettingsA's lines.
    const auto events = hw.Events();
    EXPECT_EQ(hw.Take(), c.fixup ? fixup : id_only) << c.id;
    // Unguarded: the set asks for no semaphore of its own (the transfer layer takes it per transfer).
    EXPECT_EQ(SemaphoreRequests(events), hw.Trace("i2c").size()) << c.id;
  }
}

TEST(PmicSet0, FixupAndAuxiliarySequenceLetEachWriteSettle) {
  PmicBoard hw(Board(R"({"0x00": "0x1F"})"));
  kSet.ApplyIdFixup();
  // Skip drops the fixup's accesses, so Take below shows only the auxiliary sequence.
  hw.Skip();
  const double start = hw.NowUs();
  kSet.ProgramAuxSequence();
  const auto writes = hw.Trace("i2c");
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"W5E:09=20", "W5E:09=A8", "W5E:09=FE", "W5E:09=C2", "W5E:20=36",
                                                 "W5E:21=49", "W5E:22=E3", "W5E:09=00"}));
  // Eight settling delays of 50 us, besides the transfers themselves.
  EXPECT_GT(hw.NowUs() - start, 8 * 50.0);
  // last stays 0 until the first write to 0x5E:0x09, so only the gaps between consecutive writes
  // to that register are checked.
  double last = 0;
  for (const auto& w : writes) {
    if (w["address"] != 0x5E || w["register"] != 0x09) continue;
    const double t = w["t_us"].get<double>();
    if (last != 0) {
      EXPECT_GT(t - last, 50.0);
    }
    last = t;
  }
}

TEST(PmicSet0, GpioPadsKeepTheirUpperBitsAndTheFourthIsLeftAlone) {
  PmicBoard hw(Board(R"({"0x2B": "0xFF", "0x33": "0xFF", "0x2C": "0x00", "0x34": "0x00", "0x3B": "0x80", "0x43": "0x20"})"));
  // Three pad pairs are programmed by read-modify-write: (0x2B, 0x33), (0x2C, 0x34) and (0x3B,
  // 0x43).
  EXPECT_EQ(kSet.ConfigureGpio(), EFI_SUCCESS);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:2B=FF", "W6E:2B=9E", "R6E:33=FF", "W6E:33=EE",
                                                 "R6E:2C=00", "W6E:2C=1E", "R6E:34=00", "W6E:34=0E",
                                                 "R6E:3B=80", "W6E:3B=DE", "R6E:43=20", "W6E:43=2E"}));
  // The fourth pad's registers, 0x3C and 0x44, are in the table but absent from the trace above,
  // so that pad is left alone.
  EXPECT_EQ(kPmicSet0GpioPads[3].RegisterA, 0x3C);
  EXPECT_EQ(kPmicSet0GpioPads[3].RegisterB, 0x44);
}

TEST(PmicSet0, InitializeWritesTheSidebandBlockThenItsTable) {
  struct Case {
    const char* policy_flag;
    uint32_t first;
  };
  // A policy flag of "0" or a missing flag writes 0xF5A00 to sideband 0x104; "1" writes 0.
  for (const Case& c : {Case{"0", 0xF5A00}, Case{"1", 0}, Case{"null", 0xF5A00}}) {
    PmicBoard hw(Devices(R"([{"controller": 6, "address": "0x6E", "registers": {"0x61": "0xFC", "0x5F": "0x1A"}}])",
                         std::string(R"("firmware": {"policy_flag": )") + c.policy_flag + "}"));
    EXPECT_EQ(kSet.Initialize(), EFI_SUCCESS);
    std::vector<std::string> expected = {"SW104=" + Hex(c.first, 1)};
    // Nine registers, 0x105 to 0x10D, each written 0 after 0x104 and before the device table.
    for (int reg = 0x105; reg <= 0x10D; ++reg) expected.push_back("SW" + Hex(reg) + "=0");
    // (0x10E, the semaphore register, is written 0 too; shown apart.)
    const std::vector<std::string> table = {"R6E:61=FC", "W6E:61=FF", "R6E:62=00", "W6E:62=03",
                                            "R6E:2E=00", "W6E:2E=21", "R6E:5F=1A", "W6E:5F=7F"};
    expected.insert(expected.end(), table.begin(), table.end());
    // Show with sideband set puts the sideband writes into the same ordered trace as the I2C
    // accesses, so their place before the table is checked.
    EXPECT_EQ(hw.Take(Show{.sideband = true}), expected) << c.policy_flag;
  }
}

TEST(PmicSet0, SettingsTablesBAndC) {
  PmicBoard hw(Board(R"({"0x17": "0xFF", "0x0F": "0xFF", "0x0E": "0x80", "0xB4": "0xFF", "0xB7": "0x55", "0x14": "0xF0"})"));
  EXPECT_EQ(kSet.ApplySettingsB(), EFI_SUCCESS);
  const auto b = hw.Take();
  // ApplySettingsB produces 32 accesses, and the entries checked below are read-then-write pairs.
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b[12], "R6E:17=FF");
  EXPECT_EQ(b[13], "W6E:17=FE");  // clear mode
  EXPECT_EQ(b[16], "R6E:0F=FF");
  EXPECT_EQ(b[17], "W6E:0F=F8");
  EXPECT_EQ(b[20], "R6E:0E=80");
  // Under mask 0x7F, bit 7 of the old 0x80 is kept and the low seven bits become 0x39, giving
  // 0xB9.
  EXPECT_EQ(b[21], "W6E:0E=B9");  // merge under mask 0x7F
  EXPECT_EQ(kSet.ApplySettingsC(), EFI_SUCCESS);
  // Registers 0xB7 to 0xBA are only read, never written. 0xB4 and 0x14 are merged, and 0xB5 and
  // 0xB6 are rewritten with 0.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:B4=FF", "W6E:B4=F7", "R6E:B5=00", "W6E:B5=00", "R6E:B6=00",
                                                 "W6E:B6=00", "R6E:B7=55", "R6E:B8=00", "R6E:B9=00", "R6E:BA=00",
                                                 "R6E:14=F0", "W6E:14=F7"}));
}

TEST(PmicSet0, ConversionsReturnTenBitsOnceTheStartBitClears) {
  struct Case {
    UINT16 (*read)();
    const char* start;  // bit written into 0x72
    const char* high;
    const char* low;
  };
  // Conversion A starts with bit 0x02 and reads 0x82 and 0x83; B starts with 0x01 and reads 0x80
  // and 0x81.
  for (const Case& c : {Case{kSet.ReadConversionA, "02", "82", "83"}, Case{kSet.ReadConversionB, "01", "80", "81"}}) {
    // The start bit reads set twice, then clear.
    PmicBoard hw(Board(R"({"0x72": "0x40", ")" + std::string("0x") + c.high + R"(": "0xFE", "0x)" + c.low +
                           R"(": "0x10"})",
                       R"("read_sequence": {"0x72": ["0x40", "0x43", "0x43", "0x40"]}, "read_only": ["0x72"])"));
    // Only the low two bits of the high byte count: 0xFE gives 0x200, and with the low byte 0x10
    // the result is 0x210.
    EXPECT_EQ(c.read(), 0x210);
    // 0x72 is read-only, so the start write is a merge into 0x40 that does not stick. The reads
    // then follow the sequence: 0x40 for the merge, then 0x43, 0x43 and 0x40, which ends the poll.
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:72=40", std::string("W6E:72=4") + c.start[1], "R6E:72=43",
                                                   "R6E:72=43", "R6E:72=40", std::string("R6E:") + c.high + "=FE",
                                                   std::string("R6E:") + c.low + "=10"}));
  }
}

TEST(PmicSet0, ConversionThatNeverFinishesEndsAtItsBound) {
  {
    // The start bit sticks once written.
    PmicBoard hw(Board(R"({"0x80": "0x03", "0x81": "0xFF"})"));
    EXPECT_EQ(kSet.ReadConversionB(), kPmicSet0ConversionTimeoutResult);
    const auto lines = hw.Take();
    // One read and one write start the conversion, then kPmicSet0ConversionPollLimit polls, and
    // nothing more.
    ASSERT_EQ(lines.size(), 2 + kPmicSet0ConversionPollLimit);
    EXPECT_EQ(lines[1], "W6E:72=01");
    EXPECT_EQ(lines.back(), "R6E:72=01");  // the result registers are not read
  }
  // A device that does not answer never clears it either.
  PmicBoard absent(Devices("[]"));
  // A failed read returns all bits set, so the start bit appears set on every poll.
  EXPECT_EQ(kSet.ReadConversionA(), kPmicSet0ConversionTimeoutResult);
}

TEST(PmicSet0, StatusBitsAndFlags) {
  PmicBoard hw(Board(R"({"0x1E": "0x05", "0x27": "0x10", "0x28": "0xEF", "0x22": "0x3C",
                         "0x49": "0x01", "0x4A": "0xFE", "0x35": "0x03", "0x38": "0x00", "0x39": "0x01", "0x45": "0x01"})"));
  // Status A to C test bits 2, 1 and 0 of 0x1E, which holds 0x05.
  EXPECT_EQ(kSet.TestStatusA(), TRUE);   // bit 2
  EXPECT_EQ(kSet.TestStatusB(), FALSE);  // bit 1
  EXPECT_EQ(kSet.TestStatusC(), TRUE);   // bit 0
  EXPECT_EQ(kSet.TestStatusD(), FALSE);  // bit 4 of 0x27 set
  EXPECT_EQ(kSet.TestStatusE(), TRUE);   // bit 4 of 0x28 clear
  EXPECT_EQ(kSet.GetStatusBitsA(), 0x01);
  EXPECT_EQ(kSet.GetStatusBitsB(), 0x0D);
  UINT8 flags = 0;
  EXPECT_EQ(kSet.GetEventFlags(&flags), EFI_SUCCESS);
  // The event flags are register 0x22 as read.
  EXPECT_EQ(flags, 0x3C);
  // Skip clears the earlier accesses, so Take shows exactly the four registers behind
  // GetStatusBitsB.
  hw.Skip();
  EXPECT_EQ(kSet.GetStatusBitsB(), 0x0D);
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:35=03", "R6E:38=00", "R6E:39=01", "R6E:45=01"}));
}

TEST(PmicSet0, FailedReadsShowAsAllBitsSet) {
  PmicBoard hw(Devices("[]"));
  // With every read giving 0xFF, the bit tests A to C are TRUE, and D and E, which are TRUE only
  // on a clear bit 4, are FALSE.
  EXPECT_EQ(kSet.TestStatusA(), TRUE);
  EXPECT_EQ(kSet.TestStatusB(), TRUE);
  EXPECT_EQ(kSet.TestStatusC(), TRUE);
  EXPECT_EQ(kSet.TestStatusD(), FALSE);
  EXPECT_EQ(kSet.TestStatusE(), FALSE);
  EXPECT_EQ(kSet.GetEventWord(), 0xFFFF);
  EXPECT_EQ(kSet.GetStatusBitsA(), 0x03);
  EXPECT_EQ(kSet.GetStatusBitsB(), 0x0F);
  EXPECT_EQ(kSet.ReadRegister(0x10), 0xFF);
  EXPECT_EQ(kSet.ReadAuxRegister(0x10), 0xFF);
  // Writes report the transfer; the settings operations succeed whatever happened.
  EXPECT_EQ(kSet.WriteRegister(0x10, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(kSet.WriteAuxRegister(0x10, 1), EFI_DEVICE_ERROR);
  UINT8 saved = 0;
  EXPECT_EQ(kSet.SaveAndDisable(&saved), EFI_DEVICE_ERROR);
  // The saved value is the 0xFF of the failed read, while the status reports the failed write.
  EXPECT_EQ(saved, 0xFF);
  EXPECT_EQ(kSet.RestoreAndEnable(0x5A), EFI_DEVICE_ERROR);
  EXPECT_EQ(kSet.SelectMode(1), EFI_SUCCESS);
  EXPECT_EQ(kSet.ApplySettingsA(), EFI_SUCCESS);
  EXPECT_EQ(kSet.ApplyIdFixup(), EFI_SUCCESS);
}

TEST(PmicSet0, EventWordAndItsClearing) {
  PmicBoard hw(Board(R"({"0x20": "0x12", "0x21": "0x34"})"));
  // 0x20 is the high byte and 0x21 the low byte: 0x12 and 0x34 give 0x1234.
  EXPECT_EQ(kSet.GetEventWord(), 0x1234);
  kSet.ClearEventWord();
  kSet.ClearEventFlags();
  // ClearEventWord writes 0xFF to 0x20 and 0x21; ClearEventFlags writes 0xFF to 0x22.
  EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:20=12", "R6E:21=34", "W6E:20=FF", "W6E:21=FF", "W6E:22=FF"}));
}

TEST(PmicSet0, SaveDisableRestoreAndMode) {
  {
    PmicBoard hw(Board(R"({"0x26": "0x5A", "0x61": "0x01"})"));
    UINT8 saved = 0;
    EXPECT_EQ(kSet.SaveAndDisable(&saved), EFI_SUCCESS);
    EXPECT_EQ(saved, 0x5A);
    EXPECT_EQ(kSet.RestoreAndEnable(0x5A), EFI_SUCCESS);
    // Disabling reads 0x5A and writes 0x50. Restoring writes the saved 0x5A back with no read
    // first.
    EXPECT_EQ(hw.Take(), (std::vector<std::string>{"R6E:26=5A", "W6E:26=50", "W6E:26=5A"}));
  }

  struct Case {
    UINT8 flag, old, written;
  };
  // The upper six bits are kept and the low two bits set by the flag: 1 gives 11, while 0 and 2
  // give 10. For example, 0xF0 with flag 1 becomes 0xF3.
  for (const Case& c : {Case{2, 0x01, 0x02}, Case{1, 0x00, 0x03}, Case{0, 0xFF, 0xFE}, Case{1, 0xF0, 0xF3}}) {
    PmicBoard mode(Board(R"({"0x61": )" + std::to_string(c.old) + "}"));
    EXPECT_EQ(kSet.SelectMode(c.flag), EFI_SUCCESS);
    EXPECT_EQ(mode.Take(), (std::vector<std::string>{"R6E:61=" + Hex(c.old), "W6E:61=" + Hex(c.written)})) << int(c.flag);
  }
}

TEST(PmicSet0, RegisterAccessGoesToTheNamedDevice) {
  // Main and auxiliary devices keep separate values at 0x30, so each read returns what was written
  // to its own device.
  PmicBoard hw(Board(R"({"0x00": "0xA9", "0x01": "0x07"})"));
  EXPECT_EQ(kSet.WriteRegister(0x30, 0x11), EFI_SUCCESS);
  EXPECT_EQ(kSet.WriteAuxRegister(0x30, 0x22), EFI_SUCCESS);
  EXPECT_EQ(kSet.ReadRegister(0x30), 0x11);
  EXPECT_EQ(kSet.ReadAuxRegister(0x30), 0x22);
  UINT8 first = 0, second = 0;
  EXPECT_EQ(kSet.GetDeviceId(&first, &second), EFI_SUCCESS);
  EXPECT_EQ(first, 0xA9);
  EXPECT_EQ(second, 0x07);
}

}  // namespace set0_cases
}  // namespace
