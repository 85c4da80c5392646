// The vboard command line: files written, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string TempDir() {
  char dir[] = "/tmp/vboard-runner-XXXXXX";
  return mkdtemp(dir);
}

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
  const std::string dir = TempDir();
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("BatteryGate"), std::string::npos);
  EXPECT_NE(output.find("outcome:"), std::string::npos);
  // ChargerSetup's register accesses, told in one line.
  EXPECT_NE(output.find("ChargerSetup: read 2/7 reg 74 = 1, reg 75 = 173; wrote 6/0x34 reg 53 = 0x08, reg 51 = 0xEA"),
            std::string::npos)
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
  const std::string dir = TempDir();
  std::ofstream(dir + "/bad.json") << R"({"chip": {"tsc_hz": "fast"}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/bad.json --out " + dir, &output), 2);
  EXPECT_NE(output.find("chip.tsc_hz"), std::string::npos) << output;
  EXPECT_EQ(RunVboard("run " + dir + "/missing.json", &output), 2);
  EXPECT_EQ(RunVboard("frobnicate", &output), 2);
}

TEST(Runner, ScenarioThatRunsExitsZeroWhateverTheDriversDecided) {
  const std::string dir = TempDir();
  std::ofstream(dir + "/old.json") << R"({"images": ["ChargerSetup"], "firmware": {"system_table_revision": 65546}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/old.json --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("EFI_INCOMPATIBLE_VERSION"), std::string::npos) << output;
}

}  // namespace
