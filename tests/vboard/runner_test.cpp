// The vboard command line: files written, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace {

int RunVboard(const std::string& args, std::string* output = nullptr) {
  const std::string command = std::string(VBOARD_BINARY) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Runner, DemoWritesTranscriptTraceAndSummary) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("BatteryGate"), std::string::npos);
  EXPECT_NE(output.find("outcome:"), std::string::npos);
  // ChargerSetup's register accesses, told in one line.
  EXPECT_NE(output.find("ChargerSetup: read 2/7 reg 74 = 1, reg 75 = 173; wrote 6/0x34 reg 53 = 0x08, reg 51 = 0xEA"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("gate: waited until charged: charge 15 below limit 20 with a charger"), std::string::npos)
      << output;
  const auto summary = nlohmann::json::parse(ReadFile(dir + "/summary.json"));
  EXPECT_EQ(summary["images"].size(), 2u);
  EXPECT_EQ(summary["leaked_allocations"], 0);
  EXPECT_TRUE(summary["outcome"].is_string());
  std::istringstream trace(ReadFile(dir + "/trace.jsonl"));
  std::string line;
  int lines = 0;
  while (std::getline(trace, line)) {
    const auto event = nlohmann::json::parse(line);
    EXPECT_TRUE(event["t_us"].is_number());
    EXPECT_TRUE(event["kind"].is_string());
    ++lines;
  }
  EXPECT_GT(lines, 3);
  std::ifstream console(dir + "/console.txt");
  EXPECT_TRUE(console.good());
}

TEST(Runner, BadScenarioExitsTwoNamingTheKey) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(dir + "/bad.json") << R"({"chip": {"tsc_hz": "fast"}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/bad.json --out " + dir, &output), 2);
  EXPECT_NE(output.find("chip.tsc_hz"), std::string::npos) << output;
  EXPECT_EQ(RunVboard("run " + dir + "/missing.json", &output), 2);
  // A number beyond a double is a scenario error too, not a failure to write.
  std::ofstream(dir + "/huge.json") << R"({"max_sim_seconds": 2e308})";
  EXPECT_EQ(RunVboard("run " + dir + "/huge.json --out " + dir, &output), 2);
  EXPECT_NE(output.find("not valid JSON"), std::string::npos) << output;
  EXPECT_EQ(RunVboard("frobnicate", &output), 2);
}

TEST(Runner, ScenarioThatRunsExitsZeroWhateverTheDriversDecided) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(dir + "/old.json") << R"({"images": ["ChargerSetup"], "firmware": {"system_table_revision": 65546}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/old.json --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("EFI_INCOMPATIBLE_VERSION"), std::string::npos) << output;
}

// A quick scenario from the scenarios/ folder: ChargerSetup alone.
const std::string kQuickScenario = std::string(VBOARD_SCENARIO_DIR) + "/charger_setup_identity_173.json";

TEST(Runner, OutCreatesMissingParentFolders) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner") + "/a/b/c";
  std::string output;
  ASSERT_EQ(RunVboard("run " + kQuickScenario + " --out " + dir, &output), 0) << output;
  for (const char* file : {"console.txt", "trace.jsonl", "summary.json", "scenario.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + file)) << file;
  }
}

// Root writes through file modes, so the folders are made unwritable by
// their shape: a parent that is a file, a run file that is a folder.
TEST(Runner, OutThatCannotBeWrittenExitsOneWithAMessage) {
  const std::string base = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(base + "/plain-file") << "x";
  std::filesystem::create_directories(base + "/taken/summary.json/inside");
  struct Case {
    std::string out;
    std::string message;
  };
  const Case cases[] = {{base + "/plain-file/out", "cannot create folder " + base + "/plain-file/out"},
                        {base + "/taken", "cannot write " + base + "/taken/summary.json"}};
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunVboard("run " + kQuickScenario + " --out " + c.out, &output), 1) << c.out << "\n" << output;
    EXPECT_NE(output.find("vboard: " + c.message), std::string::npos) << output;
    EXPECT_EQ(output.find("files:"), std::string::npos) << output;
  }
}

TEST(Runner, HelpPrintsTheUsageOnStandardOutput) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  // Standard output and standard error, each to its own file.
  auto run = [&](const std::string& args) {
    const int status = std::system((std::string(VBOARD_BINARY) + " " + args + " >" + dir + "/out.txt 2>" + dir +
                                    "/err.txt").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const char* help : {"--help", "help"}) {
    EXPECT_EQ(run(help), 0) << help;
    EXPECT_EQ(ReadFile(dir + "/err.txt"), "") << help;
    const std::string usage = ReadFile(dir + "/out.txt");
    EXPECT_NE(usage.find("usage: vboard run SCENARIO.json"), std::string::npos) << usage;
    EXPECT_NE(usage.find("vboard report DIR"), std::string::npos) << usage;
  }
  // A wrong command line gets the usage on standard error, status 2.
  EXPECT_EQ(run("--frobnicate"), 2);
  EXPECT_EQ(ReadFile(dir + "/out.txt"), "");
  EXPECT_NE(ReadFile(dir + "/err.txt").find("usage: vboard"), std::string::npos);
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The trace with the host addresses of the pointer conversions left out:
// they are where this process's allocator put the runtime data.
std::string TraceWithoutHostAddresses(const std::string& dir) {
  std::istringstream in(ReadFile(dir + "/trace.jsonl"));
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    auto event = nlohmann::ordered_json::parse(line);
    if (event["kind"] == "convert_pointer") event.erase("before"), event.erase("after");
    out += event.dump() + "\n";
  }
  return out;
}

TEST(Runner, ASecondRunIntoTheSameFolderLeavesNoFileOfTheFirst) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(dir + "/notes.txt") << "mine";
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  ASSERT_EQ(RunVboard("report " + dir, &output), 0) << output;
  ASSERT_TRUE(std::filesystem::exists(dir + "/screen-020.png"));
  ASSERT_TRUE(std::filesystem::exists(dir + "/report.html"));
  // No graphics output this time: no screens at all.
  std::ofstream(dir + "/plain.json") << R"({"images": ["ChargerSetup"], "firmware": {"gop": null}})";
  ASSERT_EQ(RunVboard("run " + dir + "/plain.json --out " + dir, &output), 0) << output;
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"console.txt", "notes.txt", "plain.json", "scenario.json",
                                                  "summary.json", "trace.jsonl"}));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir + "/summary.json"))["screens"], 0);
  EXPECT_EQ(ReadFile(dir + "/notes.txt"), "mine");
}

TEST(Runner, ScenarioJsonRunsToTheSameTrace) {
  const std::string first = testing_support::MakeTempDir("vboard-runner");
  const std::string second = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(first + "/mine.json") << R"({"firmware": {"setup": {"bytes": {"455": 30, "456": 1}},
                                                          "platform_info": {"board_type": 1, "board_variant": 0}},
                                             "fuel_gauge": {"soc": 40}, "chip": {"revision": 3}})";
  std::string output;
  ASSERT_EQ(RunVboard("run " + first + "/mine.json --out " + first, &output), 0) << output;
  ASSERT_EQ(RunVboard("run " + first + "/scenario.json --out " + second, &output), 0) << output;
  EXPECT_EQ(ReadFile(second + "/scenario.json"), ReadFile(first + "/scenario.json"));
  const std::string trace = TraceWithoutHostAddresses(first);
  EXPECT_NE(trace.find("Limit is 30. Current Battery Charge is 40."), std::string::npos);
  EXPECT_EQ(TraceWithoutHostAddresses(second), trace);
}

TEST(Runner, DefaultsAreTheScenarioOfAnEmptyFile) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string defaults;
  ASSERT_EQ(RunVboard("defaults", &defaults), 0);
  const auto scenario = nlohmann::json::parse(defaults);
  EXPECT_EQ(scenario["firmware"]["setup"]["bytes"]["455"], 20);  // the limit
  EXPECT_EQ(scenario["firmware"]["setup"]["bytes"]["456"], 1);   // the enable
  std::ofstream(dir + "/defaults.json") << defaults;
  std::ofstream(dir + "/empty.json") << "{}";
  std::string output;
  ASSERT_EQ(RunVboard("run " + dir + "/defaults.json --out " + dir + "/a", &output), 0) << output;
  ASSERT_EQ(RunVboard("run " + dir + "/empty.json --out " + dir + "/b", &output), 0) << output;
  EXPECT_EQ(TraceWithoutHostAddresses(dir + "/a"), TraceWithoutHostAddresses(dir + "/b"));
}

TEST(Runner, ShowPrintsChargerSetupsAccessesInHex) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  ASSERT_EQ(RunVboard("show " + dir + " --image ChargerSetup --kinds i2c,i2c_bus_request", &output), 0) << output;
  EXPECT_EQ(output,
            "       t (s) +caller (ms)  caller                 kind             event\n"
            "   30.047305        0.103  ChargerSetup           i2c              2/7 identity: read reg 0x4A identity valid = 0x01\n"
            "   30.047407        0.205  ChargerSetup           i2c              2/7 identity: read reg 0x4B identity code = 0xAD\n"
            "   30.047498        0.296  ChargerSetup           i2c              6/0x34 charger: write reg 0x35 charger setting 1 = 0x08\n"
            "   30.047584        0.382  ChargerSetup           i2c              6/0x34 charger: write reg 0x33 charger setting 2 = 0xEA\n");
  EXPECT_EQ(RunVboard("show " + dir + " --from later", &output), 2);
  EXPECT_EQ(RunVboard("show " + dir + "/nothing-here", &output), 1);
  EXPECT_NE(output.find("trace.jsonl"), std::string::npos) << output;
}

TEST(Runner, ReportDrawsTheTimelineOfTheDemo) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  ASSERT_EQ(RunVboard("report " + dir, &output), 0) << output;
  const std::string page = ReadFile(dir + "/report.html");
  EXPECT_NE(page.find("<img src=\"timeline.png\""), std::string::npos);
  EXPECT_NE(page.find("screen-020.png"), std::string::npos);  // the animation's frames
  EXPECT_NE(page.find("waited until charged"), std::string::npos);
  const std::string picture = ReadFile(dir + "/timeline.png");
  ASSERT_GT(picture.size(), 10000u);
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(RunVboard("report " + dir + "/nothing-here", &output), 2);
}

}  // namespace
