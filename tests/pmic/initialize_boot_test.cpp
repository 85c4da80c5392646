// Each board's Initialize called through the runner after both images
// returned: what reaches the bus is the register sequence of the board.
#include <gtest/gtest.h>

#include "tests/pmic/pmic_boot.h"

namespace {

using pmic_test::CallEvents;
using pmic_test::ExpectedDevice;
using pmic_test::Hex;
using pmic_test::SemaphoreRequests;
using pmic_test::Sequence;
using pmic_test::Show;
using testing_support::Boot;
using testing_support::BootScenario;

// The default view for OnlyCall: bus, sideband and MMIO lines, with semaphore traffic left out so
// the lists hold only the board's own accesses.
constexpr Show kEverything = {.i2c = true, .sideband = true, .semaphore = false, .mmio = true};

// The one call of the scenario: its bus lines, and its pmic_call event.
struct Call {
  // The call's events rendered through a Show view, in bus order.
  std::vector<std::string> lines;
  std::vector<vboard::Json> events;
  // The call's last event, which carries its set, result and image.
  vboard::Json record;
};

// Flags any scenario that made other than one call; with none it returns an empty Call, so the
// checks that follow fail on empty values instead of indexing past the end.
Call OnlyCall(Boot& boot, Show show = kEverything) {
  const auto calls = CallEvents(boot);
  EXPECT_EQ(calls.size(), 1u);
  if (calls.empty()) return {};
  return Call{Sequence(calls[0], show), calls[0], calls[0].back()};
}

TEST(InitializeThroughTheRunner, BoardType0) {
  // The semaphore is not in use: the block's write of its register shows plainly.
  Boot boot = BootScenario(R"({"pmic_calls": ["Initialize"], "firmware": {"platform_info": {"board_type": 0}},
      "chip": {"semaphore": {"in_use": false}},
      "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                      {"controller": 6, "address": "0x6E", "registers": {"0x61": "0xFC", "0x5F": "0x1A"}},
                      {"controller": 6, "address": "0x5E"}]})");
  // Unlike kEverything, this view sets semaphore and leaves i2c unset.
  const Call call = OnlyCall(boot, Show{.sideband = true, .semaphore = true, .mmio = true});
  std::vector<std::string> expected = {"SW104=F5A00"};
  // After 0x104, the ten registers 0x105 to 0x10E are each written 0.
  for (int reg = 0x105; reg <= 0x10E; ++reg) expected.push_back("SW" + Hex(reg) + "=0");
  // ExpectedDevice appends its lines to expected, starting from the register values the scenario
  // gave the device; the Merge triples follow in table order.
  ExpectedDevice main(&expected, "6E", {{0x61, 0xFC}, {0x5F, 0x1A}});
  main.Merge({{0x61, 0x03, 0x03}, {0x62, 0x03, 0x03}, {0x2E, 0xFF, 0x21}, {0x5F, 0xE5, 0x65}});
  EXPECT_EQ(call.lines, expected);
  // Board type 0 selects operation set 0.
  EXPECT_EQ(call.record["set"], 0);
  EXPECT_EQ(call.record["result"], "EFI_SUCCESS");
}

TEST(InitializeThroughTheRunner, BoardType1) {
  Boot boot = BootScenario(R"({"pmic_calls": ["Initialize"], "firmware": {"platform_info": {"board_type": 1}},
      "sideband": {"0x137": "0x64000000", "0x06": "0x08000001"},
      "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                      {"controller": 6, "address": "0x5E", "registers": {"0x23": "0x03"}},
                      {"controller": 2, "address": "0x6B"}]})");
  const Call call = OnlyCall(boot);
  // The lines open with the sideband read and write of 0x06 and an MMIO write, and SR137 comes
  // before any access to the 0x5E device.
  std::vector<std::string> expected = {"SR06", "SW06=4000001", "M FED030BC=6", "SR137"};
  ExpectedDevice main(&expected, "5E", {{0x23, 0x03}});
  main.Read(0x23);
  main.Write(0x23, 0x63);  // q(100) = 24
  main.Read(0x22);
  main.Write(0x22, 0x9C);  // q(0) = -25
  // This MMIO write falls between the single accesses and the table, and the whole vector is
  // compared, so its place matters.
  expected.push_back("M FED030B0=C0621");
  main.Merge({{0x10, 0x0C, 0x0C}, {0x4E, 0xFF, 0x1D}, {0x4D, 0xFF, 0x1D}, {0x4C, 0xFF, 0x1D}, {0x47, 0xFF, 0x1D},
              {0x49, 0xFF, 0x31}, {0x4A, 0xFF, 0x59}, {0x4B, 0xFF, 0x59}, {0x01, 0x01, 0x01}, {0x27, 0xFF, 0x59}});
  EXPECT_EQ(call.lines, expected);
  // Four single accesses hold the semaphore each, the table once.
  EXPECT_EQ(SemaphoreRequests(call.events), 5u);
  // Board type 1 selects set 1.
  EXPECT_EQ(call.record["set"], 1);
}

// Table T2.5 with the image's setting of register 0x24.
std::vector<std::array<int, 3>> FinalTable(int register24) {
  // Registers 0x37 and 0x17 each appear twice, and both entries stay in place; only the 0x24 entry
  // differs between images.
  return {{0x37, 0x07, 0x01}, {0x92, 0x07, 0x03}, {0x8F, 0x0F, 0x0C}, {0x37, 0x07, 0x00}, {0x14, 0xFF, 0x48},
          {0x24, 0xFF, register24}, {0x27, 0xFF, 0xF4}, {0x32, 0xFF, 0x4B}, {0x34, 0xFF, 0x81}, {0x36, 0xFF, 0x0B},
          {0x40, 0xFF, 0xFC}, {0x43, 0xFF, 0x87}, {0x9A, 0xFF, 0x05}, {0x9B, 0xFF, 0xA0}, {0x9C, 0xFF, 0xD0},
          {0x9D, 0xFF, 0x20}, {0x9E, 0xFF, 0x18}, {0x80, 0xFF, 0x00}, {0x17, 0xFF, 0x1A}, {0x12, 0xFF, 0x6A},
          {0x13, 0xFF, 0xFC}, {0x1A, 0xFF, 0x16}, {0x1B, 0xFF, 0x16}, {0x1C, 0xFF, 0x0A}, {0x2A, 0xFF, 0x1A},
          {0x29, 0xFF, 0x1A}, {0x28, 0xFF, 0x15}, {0x17, 0xFF, 0x1A}, {0x16, 0xFF, 0x1A}, {0x15, 0xFF, 0x15},
          {0x25, 0xFF, 0xAD}, {0x33, 0xFF, 0xED}, {0x35, 0xFF, 0x68}, {0x2C, 0xFF, 0x00}, {0x84, 0xFF, 0xB2},
          {0x90, 0x07, 0x07}, {0x82, 0x10, 0x10}, {0x85, 0x04, 0x04}};
}

// With both images loaded, the one listed second is the one the record names and whose 0x24 value
// is expected: 0x26 for ChargerSetup, 0x2C for BatteryGate.
TEST(InitializeThroughTheRunner, BoardType2InEachImage) {
  struct Case {
    const char* images;
    const char* selected_by;
    int register24;
  };
  const Case cases[] = {
      {R"(["BatteryGate", "ChargerSetup"])", "ChargerSetup", 0x26},
      {R"(["ChargerSetup", "BatteryGate"])", "BatteryGate", 0x2C},
      {R"(["BatteryGate"])", "BatteryGate", 0x2C},
  };
  for (const Case& c : cases) {
    // The charger registers 53 and 51 as ChargerSetup leaves them, when it ran.
    Boot boot = BootScenario(std::string(R"({"images": )") + c.images +
                             R"(, "fuel_gauge": {"soc": 90}, "pmic_calls": ["Initialize"]})");
    // Decides by substring whether ChargerSetup is among the loaded images.
    const bool charger_ran = std::string(c.images).find("ChargerSetup") != std::string::npos;
    const Call call = OnlyCall(boot);
    std::vector<std::string> expected = {"SR06", "SW06=4000000", "SR07", "SW07=100", "M FED030BC=2"};
    std::map<int, int> registers;
    // Without ChargerSetup the device starts with no preset registers.
    if (charger_ran) registers = {{0x35, 0x08}, {0x33, 0xEA}};
    ExpectedDevice device(&expected, "34", registers);
    // Both registers are read before the four writes below touch them.
    device.Read(0xE0);
    device.Read(0xE1);
    for (const auto& [reg, value] : std::vector<std::pair<int, int>>{{0xE0, 0x9B}, {0xE1, 0x44}, {0xBA, 0xC0}, {0xBB, 0x46}}) {
      device.Write(reg, value);
    }
    const int curve[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x0B, 0x11, 0x19, 0x25, 0x2A,
                           0x2D, 0x31, 0x34, 0x39, 0x3D, 0x41, 0x44, 0x47, 0x4B, 0x4E, 0x50, 0x52, 0x56, 0x5B, 0x5F, 0x64};
    std::vector<std::array<int, 3>> curve_table;
    // Entry n goes to register 0xC0 + n, so the 32 entries cover 0xC0 to 0xDF, each with 0xFF as
    // its second element.
    for (int n = 0; n < 32; ++n) curve_table.push_back({0xC0 + n, 0xFF, curve[n]});
    device.Merge(curve_table);
    expected.push_back("SR137");
    // These nine single writes, with the four above, make the thirteen counted below; their order
    // is kept exactly, including the repeated 0x14 and 0xFF.
    for (const auto& [reg, value] : std::vector<std::pair<int, int>>{{0x14, 0x50}, {0x26, 0x0E}, {0x25, 0xAD}, {0x14, 0x40},
                                                                     {0xF4, 0x06}, {0xF2, 0x84}, {0xFF, 0x01}, {0x09, 0x2D},
                                                                     {0xFF, 0x00}}) {
      device.Write(reg, value);
    }
    expected.push_back("M FED030B0=70221");
    device.Merge(FinalTable(c.register24));
    EXPECT_EQ(call.lines, expected) << c.images;
    EXPECT_EQ(call.record["image"], c.selected_by) << c.images;
    // Two reads and thirteen writes hold the semaphore each, the two tables once each.
    EXPECT_EQ(SemaphoreRequests(call.events), 17u) << c.images;
  }
}

// Set 3's sequence: bus lines, and the settling delay before each of them.
struct Step {
  std::string line;
  // Settling time queued since the previous access, in microseconds.
  double delay_before_us;
};

// Delay only accumulates, and the next Access takes the accumulated time as its own delay, so
// Delay(50) then Delay(500) before one access gives that access 550.
class Set3Sequence {
 public:
  void Delay(double us) { pending_ += us; }
  void Access(const std::string& line) {
    steps_.push_back({line, pending_});
    total_delay_ += pending_;
    // Reset so the next step counts only time queued after this access.
    pending_ = 0;
  }
  // Includes time still pending after the last access, which no step records.
  double total_delay() const { return total_delay_ + pending_; }
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
  double pending_ = 0;
  double total_delay_ = 0;
};

// Variants other than 8, 9 and 10 get the common sequence; 8 adds a block after register 07, and 9
// or 10 add three writes before the closing accesses.
Set3Sequence ExpectedSet3(int variant) {
  Set3Sequence s;
  s.Access("W4F:DF=19");
  s.Delay(50);
  s.Access("R4F:DF=19");
  s.Delay(50);
  const int settings[19][2] = {{0x0D, 0x80}, {0x12, 0xB0}, {0x13, 0x00}, {0x14, 0x1A}, {0x19, 0x60}, {0x25, 0x13}, {0x57, 0x01},
                               {0x59, 0x01}, {0x5A, 0x01}, {0x5D, 0x01}, {0xC6, 0x3D}, {0x67, 0x01}, {0x3B, 0x3A}, {0x3C, 0x3A},
                               {0x5F, 0x01}, {0x30, 0x4A}, {0x31, 0x4A}, {0x2C, 0x2B}, {0x2A, 0x1F}};
  // Each of the 19 settings is written, then read back, 50 µs apart, giving the 38 accesses
  // counted at the sideband check.
  for (const auto& [reg, value] : settings) {
    s.Access("W6E:" + Hex(reg) + "=" + Hex(value));
    s.Delay(50);
    s.Access("R6E:" + Hex(reg) + "=" + Hex(value));
    s.Delay(50);
  }
  for (const char* line : {"W5E:38=00", "W5E:39=50", "W5E:3A=02", "W5E:3B=64"}) {
    s.Access(line);
    s.Delay(5);
  }
  s.Access("R5E:07=00");
  s.Delay(5);
  s.Access("W5E:07=01");
  s.Delay(5);
  if (variant == 8) {
    s.Access("R5E:07=01");
    s.Delay(50);
    s.Access("W5E:07=01");
    s.Delay(50);
    s.Access("R5E:17=00");
    s.Delay(50);
    s.Access("W5E:17=40");
    s.Delay(50);
    // The same eight-access block runs for target 05 with value 00, then target 01 with value 20:
    // seven 100 µs waits and one 50 µs wait each, 1500 µs for both.
    for (const auto& [target, modified] : std::vector<std::pair<const char*, const char*>>{{"05", "00"}, {"01", "20"}}) {
      s.Access("W5E:25=6B");
      s.Delay(100);
      s.Access(std::string("W5E:26=") + target);
      s.Delay(100);
      s.Access("W5E:24=02");
      s.Delay(100);
      s.Access("R5E:28=00");
      s.Delay(100);
      s.Access("W5E:25=6B");
      s.Delay(100);
      s.Access(std::string("W5E:26=") + target);
      s.Delay(100);
      s.Access(std::string("W5E:27=") + modified);
      s.Delay(100);
      s.Access("W5E:24=01");
      s.Delay(50);
    }
  }
  // Adds to the 5 µs already pending, so W5E:1D waits 10 µs, or 55 µs after variant 8's block.
  s.Delay(5);
  s.Access("W5E:1D=7E");
  for (const char* device : {"10", "18", "12", "1A"}) {
    s.Delay(50);
    s.Access(std::string("W") + device + ":30=D3");
  }
  // 300 µs more for these variants, matching the case table.
  if (variant == 9 || variant == 10) {
    s.Delay(100);
    s.Access("W6E:CD=33");
    s.Delay(100);
    s.Access("W6E:9D=02");
    s.Delay(100);
    s.Access("W4F:CC=2A");
  }
  s.Delay(50);
  s.Delay(500);
  // These two reads return the values seeded for 0x20 and 0x21, which GetEventWord later reports
  // together as 0x1234.
  s.Access("R6E:20=12");
  s.Delay(500);
  s.Access("R6E:21=34");
  s.Delay(500);
  s.Access("W6E:20=FF");
  s.Delay(500);
  s.Access("W6E:21=FF");
  return s;
}

TEST(InitializeThroughTheRunner, BoardType3ByVariantWithItsSettlingDelays) {
  struct Case {
    int variant;
    double delays_us;
  };
  // 4285 µs is the common sum: 100 for the first pair, 1900 for the settings, 30 for the auxiliary
  // writes and register 07, 5, 200 for the four devices and 2050 before and among the closing
  // accesses.
  for (const Case& c : {Case{0, 4285}, Case{8, 4285 + 1700}, Case{9, 4285 + 300}, Case{10, 4285 + 300}}) {
    Boot boot = BootScenario(R"({"firmware": {"platform_info": {"board_type": 3, "board_variant": )" +
                             std::to_string(c.variant) + R"(}},
        "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                        {"controller": 6, "address": "0x6E", "registers": {"0x20": "0x12", "0x21": "0x34"}},
                        {"controller": 6, "address": "0x5E"}, {"controller": 6, "address": "0x4F"},
                        {"controller": 6, "address": "0x10"}, {"controller": 6, "address": "0x18"},
                        {"controller": 6, "address": "0x12"}, {"controller": 6, "address": "0x1A"}],
        "pmic_calls": ["Initialize", "GetEventWord"]})");
    const auto calls = CallEvents(boot);
    ASSERT_EQ(calls.size(), 2u);
    const Set3Sequence expected = ExpectedSet3(c.variant);
    EXPECT_EQ(expected.total_delay(), c.delays_us);
    std::vector<std::string> lines;
    for (const Step& step : expected.steps()) lines.push_back(step.line);
    EXPECT_EQ(Sequence(calls[0]), lines) << c.variant;
    // Each access ends at least its settling delay after the one before, and
    // not much later than one transfer beyond it.
    std::vector<double> ends;
    for (const auto& e : calls[0]) {
      // Only bus events count; their end times are paired with steps by position.
      if (e["kind"] == "i2c") ends.push_back(e["t_us"].get<double>());
    }
    ASSERT_EQ(ends.size(), expected.steps().size());
    for (size_t i = 1; i < ends.size(); ++i) {
      const double delay = expected.steps()[i].delay_before_us;
      EXPECT_GE(ends[i] - ends[i - 1], delay) << c.variant << " " << expected.steps()[i].line;
      // The upper bound leaves 300 µs for one transfer beyond the settling time.
      EXPECT_LT(ends[i] - ends[i - 1], delay + 300) << c.variant << " " << expected.steps()[i].line;
    }
    // The sideband read lies between the main settings and the auxiliary ones, without semaphore.
    const auto with_sideband = Sequence(calls[0], Show{.sideband = true});
    // Index 40 is after the 2 opening accesses and the 19 written-and-read settings.
    EXPECT_EQ(with_sideband[2 + 19 * 2], "SR137");
    EXPECT_EQ(calls[1].back()["result"], 0x1234);
  }
}

TEST(InitializeThroughTheRunner, BoardType4) {
  Boot boot = BootScenario(
      R"({"pmic_calls": ["Initialize"], "firmware": {"platform_info": {"board_type": 4}, "policy_flag": 0}})");
  // Board type 4's scenario lists no bus devices, so only sideband lines are expected; its 0x104
  // value differs from board type 0's.
  const Call call = OnlyCall(boot, Show{.sideband = true, .semaphore = true, .mmio = true});
  std::vector<std::string> expected = {"SW104=F0000"};
  for (int reg = 0x105; reg <= 0x10E; ++reg) expected.push_back("SW" + Hex(reg) + "=0");
  EXPECT_EQ(call.lines, expected);
  // Board type 4 selects set 4.
  EXPECT_EQ(call.record["set"], 4);
  EXPECT_EQ(call.record["result"], "EFI_SUCCESS");
}

}  // namespace
