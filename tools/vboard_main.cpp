// vboard: boots the driver images on the virtual board a scenario describes,
// and shows what a run did.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/demo_scenario.h"
#include "vboard/image_loader.h"
#include "vboard/scenario_json.h"
#include "vboard/session.h"
#include "vboard/trace_table.h"

namespace {

constexpr const char* kUsage =
    "usage: vboard run SCENARIO.json [--out DIR] [--vcd]  boot a scenario; files into DIR (default vboard-out)\n"
    "       vboard demo [--out DIR] [--vcd]               boot the built-in demo (default DIR vboard-demo)\n"
    "                                                     --vcd: also DIR/i2c-<n>.vcd, each I2C wire as a waveform\n"
    "       vboard defaults                               print the default scenario with every key\n"
    "       vboard show DIR [--image NAME] [--kinds K1,K2] [--from T] [--to T]\n"
    "                                                     the run's trace as a table (T: seconds, or 250ms, 40us)\n"
    "       vboard report DIR                             write DIR/report.html with the run's timeline\n"
    "       vboard --help                                 this text\n"
    "Exit status: 0 when the scenario ran, 2 for a wrong command line or scenario, 1 when a file cannot be written.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Boot(const vboard::Scenario& scenario, const std::string& out_dir, vboard::RunFileOptions files) {
  const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, out_dir, nullptr, files);
  std::printf("%s", result.HumanSummary().c_str());
  std::printf("  files: %s/console.txt, trace.jsonl, summary.json, scenario.json", out_dir.c_str());
  if (result.screens_written != 0) std::printf(", %zu screen PNGs", result.screens_written);
  for (const auto& name : result.waveform_files) std::printf(", %s", name.c_str());
  std::printf("\n");
  return 0;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int Show(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string dir = argv[2];
  vboard::ShowOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    double seconds = 0;
    if (flag == "--image") {
      options.image = value;
    } else if (flag == "--kinds") {
      options.kinds = SplitCommas(value);
    } else if ((flag == "--from" || flag == "--to") && vboard::ParseSeconds(value, &seconds)) {
      (flag == "--from" ? options.from_s : options.to_s) = seconds;
    } else {
      return Usage();
    }
  }
  vboard::TraceTablePrinter printer(options, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  vboard::ForEachTraceEvent(dir + "/trace.jsonl", [&printer](const vboard::Json& event) { printer.Add(event); });
  printer.Finish();
  return 0;
}

// The report is drawn by a Python script beside this program, with the
// system's Python and its matplotlib package (scripts/deps.sh installs them).
int Report(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string script = vboard::DefaultImageDir() + "/vboard_report.py";
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::fflush(stdout);
  execlp(python, python, script.c_str(), argv[2], static_cast<char*>(nullptr));
  std::fprintf(stderr, "vboard: cannot run python3 %s: %s\n", script.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    if (command == "defaults") {
      if (argc != 2) return Usage();
      std::printf("%s\n", vboard::ScenarioToJson(vboard::Scenario{}).dump(2).c_str());
      return 0;
    }
    if (command == "show") return Show(argc, argv);
    if (command == "report") return Report(argc, argv);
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
    vboard::RunFileOptions files;
    for (; i < argc; ++i) {
      if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
        out_dir = argv[++i];
      } else if (std::strcmp(argv[i], "--vcd") == 0) {
        files.waveforms = true;
      } else {
        return Usage();
      }
    }
    const vboard::Scenario scenario =
        command == "demo" ? vboard::ParseScenarioText(kDemoScenario) : vboard::LoadScenarioFile(scenario_path);
    std::printf("vboard %s\n", command == "demo" ? "demo" : scenario_path.c_str());
    return Boot(scenario, out_dir, files);
  } catch (const vboard::ScenarioError& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vboard: %s\n", e.what());
    return 1;
  }
}
