// The shipped bytes against the host build: every scenario, the PMIC
// scenarios of each board and every base of the fault sweep give the same
// trace, console, screens and summary on both; and the comparison does see
// a one-byte difference in a shipped image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/emulated/build_comparison.h"
#include "tools/sweep/fault_sweep.h"
#include "vboard/scenario/scenario.h"

namespace {

struct NamedScenario {
  std::string name;
  vboard::Scenario scenario;
};

std::vector<NamedScenario> AllScenarios() {
  std::vector<NamedScenario> all;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VBOARD_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) all.push_back({file.filename().string(), vboard::LoadScenarioFile(file.string())});
  for (const auto& base : sweep::DefaultBases()) {
    all.push_back({"sweep base " + base.name, vboard::ParseScenarioText(base.json)});
  }
  // The time limit falls while an image waits in its own loop: the
  // processor stops at the access that reached it, as the host build does.
  all.push_back({"time limit inside a PMIC wait",
                 vboard::ParseScenarioText(R"({"images": ["ChargerSetup"], "max_sim_seconds": 0.02,
                   "chip": {"revision": "0x01", "semaphore": {"in_use": true, "grant_after_us": null}},
                   "firmware": {"platform_info": {"board_type": 2, "board_variant": 0}},
                   "pmic_calls": ["Initialize"]})")});
  return all;
}

std::string TraceFile(const std::string& name) { return testing::TempDir() + "/build-comparison-" + name + ".jsonl"; }

class ShippedBytes : public testing::TestWithParam<NamedScenario> {};

TEST_P(ShippedBytes, RunAsOnTheHostBuild) {
  const auto& [name, scenario] = GetParam();
  const build_comparison::BuildRun host =
      build_comparison::RunScenario(scenario, std::nullopt, TraceFile(std::to_string(getpid()) + "-host"));
  const build_comparison::BuildRun efi =
      build_comparison::RunScenario(scenario, EFI_OUTPUT_DIR, TraceFile(std::to_string(getpid()) + "-efi"));
  EXPECT_EQ(build_comparison::FirstDifference(host, efi), "") << name;
  EXPECT_GT(host.trace_events, 2u) << name;
  std::filesystem::remove(host.trace_file);
  std::filesystem::remove(efi.trace_file);
}

std::string CaseName(const testing::TestParamInfo<NamedScenario>& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, ShippedBytes, testing::ValuesIn(AllScenarios()), CaseName);

TEST(ShippedBytesCases, CoverTheScenariosTheSweepBasesAndEachPmicBoard) {
  EXPECT_GT(AllScenarios().size(), 20u);
}

TEST(ShippedBytesSweep, TheShortSweepEndsAsOnTheHostBuild) {
  const std::vector<sweep::BaseScenario> bases = sweep::QuickBases();
  const auto classes = sweep::DefaultFaultClasses();
  const sweep::SweepReport host = sweep::RunSweep(bases, classes, sweep::kQuickPointsPerClass);
  vboard::SessionOptions shipped;
  shipped.efi_dir = EFI_OUTPUT_DIR;
  const sweep::SweepReport efi = sweep::RunSweep(bases, classes, sweep::kQuickPointsPerClass, shipped);
  EXPECT_EQ(efi.failures, 0u) << efi.Markdown();
  ASSERT_EQ(host.points.size(), efi.points.size());
  for (size_t i = 0; i < host.points.size(); ++i) {
    const sweep::PointResult& h = host.points[i];
    const sweep::PointResult& e = efi.points[i];
    EXPECT_EQ(vboard::OutcomeName(h.outcome), vboard::OutcomeName(e.outcome))
        << h.base << " / " << h.fault << " point " << h.point;
    EXPECT_EQ(h.leaked, e.leaked) << h.base << " / " << h.fault << " point " << h.point;
  }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ChargerSetup.efi with the charger setting written for identity 173
// (register 51 = 0xEA) patched to 0xEB: one byte of the shipped file.
std::string PatchedChargerSetup(const std::string& dir) {
  std::vector<uint8_t> bytes = ReadBytes(std::string(EFI_OUTPUT_DIR) + "/ChargerSetup.efi");
  const uint8_t row[] = {173, 0x08, 0xEA};  // identity code, register 53 value, register 51 value
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(row), std::end(row));
  EXPECT_NE(at, bytes.end()) << "the identity-173 row is not in ChargerSetup.efi";
  if (at == bytes.end()) return "";
  EXPECT_EQ(std::search(at + 1, bytes.end(), std::begin(row), std::end(row)), bytes.end()) << "the row is not unique";
  at[2] = 0xEB;
  const std::string path = dir + "/ChargerSetup.efi";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(BuildComparison, NamesTheFirstEventOfAOneByteDifference) {
  const std::string dir = testing::TempDir() + "/patched-efi";
  std::filesystem::create_directories(dir);
  const std::string patched = PatchedChargerSetup(dir);
  ASSERT_FALSE(patched.empty());
  const vboard::Scenario host = vboard::ParseScenarioText(R"({"images": ["ChargerSetup"], "pmic_calls": []})");
  const vboard::Scenario shipped = vboard::ParseScenarioText(
      R"({"images": [{"name": "ChargerSetup", "build": "efi", "file": ")" + patched + R"("}], "pmic_calls": []})");
  const std::string difference =
      build_comparison::FirstDifference(build_comparison::RunScenario(host, std::nullopt, dir + "/host.jsonl"),
                                        build_comparison::RunScenario(shipped, std::nullopt, dir + "/efi.jsonl"));
  EXPECT_NE(difference.find("trace event"), std::string::npos) << difference;
  // The first event that differs is the byte the controller sends: 0xEA
  // on the host, 0xEB patched (a data word, 0x200 and the byte).
  const size_t efi_line = difference.find("efi:");
  ASSERT_NE(efi_line, std::string::npos) << difference;
  EXPECT_NE(difference.find(R"("kind":"i2c_cmd")"), std::string::npos) << difference;
  EXPECT_LT(difference.find(R"("word":746)"), efi_line) << difference;
  EXPECT_NE(difference.find(R"("word":747)", efi_line), std::string::npos) << difference;
}

}  // namespace
