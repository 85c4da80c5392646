// vboard: boots the driver images on the virtual board a scenario describes.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/demo_scenario.h"
#include "vboard/scenario_json.h"
#include "vboard/session.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vboard run SCENARIO.json [--out DIR]\n"
               "       vboard demo [--out DIR]\n");
  return 2;
}

int Boot(const vboard::Scenario& scenario, const std::string& out_dir) {
  const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, out_dir);
  std::printf("%s", result.HumanSummary().c_str());
  std::printf("  files: %s/console.txt, trace.jsonl, summary.json, scenario.json", out_dir.c_str());
  if (result.screens_written != 0) std::printf(", %zu screen PNGs", result.screens_written);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::string scenario_path;
  std::string out_dir = command == "demo" ? "vboard-demo" : "vboard-out";
  int i = 2;
  if (command == "run") {
    if (argc < 3) return Usage();
    scenario_path = argv[2];
    i = 3;
  } else if (command != "demo") {
    return Usage();
  }
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      return Usage();
    }
  }
  try {
    const vboard::Scenario scenario =
        command == "demo" ? vboard::ParseScenarioText(kDemoScenario) : vboard::LoadScenarioFile(scenario_path);
    std::printf("vboard %s\n", command == "demo" ? "demo" : scenario_path.c_str());
    return Boot(scenario, out_dir);
  } catch (const vboard::ScenarioError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
}
