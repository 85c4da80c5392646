// The charging screen booted on the virtual board: the rectangles it fills,
// the picture they make, where the cursor ends, and screens too small for
// the picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/battery_gate/gate_scenarios.h"
#include "vboard/run/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using gate_testing::GateScenario;
using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Json;
using vboard::Outcome;

// One pass: 15 + 0.2 per second reaches the limit of 20 during the first.
const char* const kOnePass = R"({"soc": 15, "soc_per_second": 0.2, "charger_status": 1})";

std::string Screen(int width, int height) {
  return R"(, "gop": {"width": )" + std::to_string(width) + R"(, "height": )" + std::to_string(height) + "}";
}

struct Rect {
  int x, y, width, height;
  std::vector<int> color;  // blue, green, red
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height << " [" << r.color[0] << ", "
             << r.color[1] << ", " << r.color[2] << "]";
}

std::vector<Rect> Fills(Boot& boot) {
  std::vector<Rect> out;
  for (const auto& e : boot.OfKind("blt")) {
    EXPECT_EQ(e["op"], "video_fill");
    EXPECT_FALSE(e.contains("status")) << e.dump();  // every fill lay on the screen
    out.push_back({e["x"], e["y"], e["width"], e["height"], e["color"].get<std::vector<int>>()});
  }
  return out;
}

const std::vector<int> kWhite = {255, 255, 255};
const std::vector<int> kBlack = {0, 0, 0};
const std::vector<int> kBlue = {152, 0, 0};

// The rectangles of one full pass with the picture's origin at (x0, y0).
std::vector<Rect> FullPass(int x0, int y0) {
  std::vector<Rect> pass = {
      {x0 + 45, y0 - 4, 10, 10, kWhite},  // terminal
      {x0, y0, 99, 200, kWhite},          // body
      {x0 + 2, y0 + 2, 95, 196, kBlack},  // interior
  };
  for (int level = 10; level <= 190; level += 10) pass.push_back({x0 + 2, y0 + 202 - level, 95, level - 4, kBlue});
  return pass;
}

TEST(ChargingScreen, At800x600OnePassFillsExactlyTheseRectangles) {
  Boot boot = BootScenario(GateScenario(20, 1, kOnePass));
  ASSERT_EQ(boot.result.outcome, Outcome::Boot);
  const std::vector<Rect> expected = FullPass(350, 200);
  // Spot checks of the layout: the first bar is 6 rows, the last 186, both ending on row 397.
  EXPECT_EQ(expected[3], (Rect{352, 392, 95, 6, kBlue}));
  EXPECT_EQ(expected.back(), (Rect{352, 212, 95, 186, kBlue}));
  EXPECT_EQ(Fills(boot), expected);
}

TEST(ChargingScreen, EachFillStepIsShownForASecond) {
  Boot boot = BootScenario(GateScenario(20, 1, kOnePass));
  const auto events = gate_testing::EventsOf(boot, {"blt", "stall", "console_op"});
  // EnableCursor(FALSE) and the clear, then the empty battery, then every bar before its stall.
  ASSERT_GT(events.size(), 6u);
  EXPECT_EQ(events[1]["op"], "enable_cursor");
  EXPECT_EQ(events[1]["visible"], false);
  EXPECT_EQ(events[2]["op"], "clear");
  size_t stalls = 0;
  for (size_t i = 3; i < events.size(); ++i) {
    if (events[i]["kind"] != "stall") continue;
    EXPECT_EQ(events[i]["us"], 1000000);
    EXPECT_EQ(events[i - 1]["kind"], "blt");
    ++stalls;
  }
  EXPECT_EQ(stalls, 20u);
}

TEST(ChargingScreen, PngScreensShowTheBatteryFilling) {
  const std::string dir = testing_support::MakeTempDir("battery-gate-screens");
  const auto result = vboard::RunScenarioToDirectory(vboard::ParseScenarioText(GateScenario(20, 1, kOnePass)), dir);
  // The empty battery, the 19 bars, and the cleared screen at the end.
  EXPECT_EQ(result.screens_written, 21u);
  struct Probe {
    int x, y;
    uint32_t rgb;
  };
  constexpr uint32_t kW = 0xFFFFFF, kK = 0x000000, kB = 0x000098;
  const std::vector<Probe> battery = {
      {395, 196, kW}, {404, 199, kW},  // the four rows of the terminal that show
      {394, 197, kK}, {405, 197, kK}, {395, 195, kK},
      {350, 200, kW}, {448, 399, kW}, {351, 300, kW}, {447, 300, kW},  // the body's two-pixel border
      {349, 300, kK}, {449, 300, kK}, {350, 400, kK},
      {352, 202, kK}, {446, 211, kK},  // the interior's top ten rows stay black even when full
  };
  struct Shot {
    std::string file;
    int top_blue_row;  // -1: no bar
  };
  const Shot shots[] = {{"screen-000.png", -1}, {"screen-001.png", 392}, {"screen-019.png", 212}};
  for (const Shot& shot : shots) {
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(vboard::ReadPng(dir + "/" + shot.file, &pixels, &width, &height)) << shot.file;
    ASSERT_EQ(width, 800u);
    ASSERT_EQ(height, 600u);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    for (const Probe& p : battery) EXPECT_EQ(at(p.x, p.y), p.rgb) << shot.file << " at " << p.x << "," << p.y;
    if (shot.top_blue_row < 0) {
      EXPECT_EQ(at(400, 397), kK) << shot.file;
    } else {
      EXPECT_EQ(at(352, shot.top_blue_row), kB) << shot.file;
      EXPECT_EQ(at(446, 397), kB) << shot.file;  // the bar's bottom row is the interior's
      EXPECT_EQ(at(400, shot.top_blue_row - 1), kK) << shot.file;
      EXPECT_EQ(at(400, 398), kW) << shot.file;
    }
  }
  // The picture is wiped when the screen returns.
  std::vector<uint32_t> last;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(vboard::ReadPng(dir + "/screen-final.png", &last, &width, &height));
  for (uint32_t p : last) ASSERT_EQ(p, 0u);
}

TEST(ChargingScreen, CursorEndsHiddenBelowTheMiddleOfTheConsole) {
  struct Case {
    int columns, rows;
    int column, row;
  };
  const Case cases[] = {
      {80, 25, 30, 20},
      {100, 31, 40, 26},
      {81, 26, 30, 21},  // the half is rounded down
      {20, 5, 0, 0},
      {10, 3, 0, 0},     // too small for the usual place: column and row 0, no wrap
  };
  for (const Case& c : cases) {
    const std::string console = R"(, "console": {"columns": )" + std::to_string(c.columns) + R"(, "rows": )" +
                                std::to_string(c.rows) + "}";
    Boot boot = BootScenario(GateScenario(20, 1, kOnePass, console));
    const std::string what = std::to_string(c.columns) + " x " + std::to_string(c.rows);
    const auto cursor = boot.OfKind("console_op").back();
    EXPECT_EQ(cursor["op"], "cursor") << what;
    EXPECT_EQ(cursor["column"], c.column) << what;
    EXPECT_EQ(cursor["row"], c.row) << what;
    EXPECT_EQ(boot.firmware().CursorColumn(), static_cast<uint32_t>(c.column)) << what;
    EXPECT_EQ(boot.firmware().CursorRow(), static_cast<uint32_t>(c.row)) << what;
    EXPECT_FALSE(boot.firmware().CursorVisible()) << what;
  }
}

TEST(ChargingScreen, PictureIsCentredWithTheHalfPixelDropped) {
  Boot boot = BootScenario(GateScenario(20, 1, kOnePass, Screen(1025, 769)));
  EXPECT_EQ(Fills(boot), FullPass(462, 284));
}

TEST(ChargingScreen, ScreensTooSmallForThePictureGetNothingDrawnButTheWaitGoesOn) {
  struct Case {
    int width, height;
    bool drawn;
  };
  const Case cases[] = {
      {99, 600, false}, {800, 207, false}, {1, 1, false}, {64, 64, false},
      {100, 208, true},  // the smallest that holds it: terminal on row 0
      {100, 209, true},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(GateScenario(20, 1, kOnePass, Screen(c.width, c.height)));
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    const std::vector<Rect> fills = Fills(boot);
    if (c.drawn) {
      EXPECT_EQ(fills, FullPass(0, (c.height - 200) / 2)) << what;
    } else {
      EXPECT_TRUE(fills.empty()) << what;
    }
    for (const Rect& r : fills) {
      EXPECT_LE(r.x + r.width, c.width) << what;
      EXPECT_LE(r.y + r.height, c.height) << what;
    }
    // The wait itself is the same: one pass of 20 steps, then the boot goes on.
    EXPECT_EQ(boot.OfKind("stall").size(), 21u) << what;
    EXPECT_EQ(boot.result.outcome, Outcome::Boot) << what;
    EXPECT_EQ(boot.OfKind("console_op").back()["op"], "cursor") << what;
    EXPECT_EQ(boot.result.leaked_allocations, 0u) << what;
  }
}

}  // namespace
