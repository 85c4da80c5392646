// Figures of the project, printed (not asserted): image sizes, host CPU
// time of a simulated boot, the cost of writing waveforms, format-engine
// throughput, ChargerSetup's load time against the wire.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/charger_setup_bench.h"
#include "bench/format_text_bench.h"
#include "vboard/scenario/scenario.h"
#include "tools/pe_image_facts.h"
#include "vboard/run/session.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Size and base relocations of each image: every function pointer of the
// PMIC tables needs a relocation, so a count that collapses means the
// linker dropped the tables.
void ReportImageSizes() {
  std::printf("Image sizes (" EFI_BUILD_TYPE " build)\n");
  for (const char* name : {"BatteryGate", "ChargerSetup"}) {
    const std::string path = std::string(EFI_OUTPUT_DIR) + "/" + name + ".efi";
    const auto facts = pe_facts::ReadPeImageFacts(path);
    if (facts) {
      std::printf("  %-13s %8zu bytes  %4zu base relocations  %s\n", name, facts->file_bytes, facts->base_relocations,
                  path.c_str());
    } else {
      std::printf("  %-13s not built\n", name);
    }
  }
}

// The build an image runs: the host build, or the shipped .efi files on the
// emulated processor.
struct Build {
  const char* name;
  std::optional<std::string> efi_dir;
};
const Build kBuilds[] = {{"host", std::nullopt}, {"efi", EFI_OUTPUT_DIR}};

double DemoCpuPerBoot(const Build& build) {
  const vboard::Scenario scenario = vboard::LoadScenarioFile(VBOARD_SCENARIO_DIR "/demo.json");
  constexpr int kRuns = 20;
  vboard::SessionOptions options;
  options.efi_dir = build.efi_dir;
  const double start = CpuSeconds();
  for (int i = 0; i < kRuns; ++i) {
    vboard::Session session(scenario, options);
    session.Run();
  }
  return (CpuSeconds() - start) / kRuns;
}

void ReportBootCpuTime() {
  const double host = DemoCpuPerBoot(kBuilds[0]);
  const double efi = DemoCpuPerBoot(kBuilds[1]);
  std::printf("Simulated boot of the demo scenario (both images, no files written), CPU per boot\n");
  std::printf("  host build %.2f ms | shipped .efi on the emulated processor %.2f ms: %.2fx (goal <= 3x)\n",
              host * 1e3, efi * 1e3, efi / host);
}

// Ten simulated minutes of charge wait (10 to 70 at 0.1 a second), every
// screen written as a PNG, as `vboard run` would.
void ReportChargeWaitCpuTime() {
  const vboard::Scenario scenario = vboard::ParseScenarioText(R"({"images": ["BatteryGate"], "pmic_calls": [],
      "firmware": {"setup": {"bytes": {"455": 70, "456": 1}}},
      "fuel_gauge": {"soc": 10, "charger_status": 1, "soc_per_second": 0.1}})");
  char dir_template[] = "/tmp/vboard-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const double start = CpuSeconds();
  const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, dir);
  const double spent = CpuSeconds() - start;
  std::filesystem::remove_all(dir);
  std::printf("Charge wait of the battery gate, files written\n");
  std::printf("  host CPU: %.2f s for %.0f s of simulated time, %zu PNG screens\n", spent, result.sim_us / 1e6,
              result.screens_written);
}

// What drawing the I2C wires costs: the PMIC Initialize of board type 2
// (155 accesses on controller 6) run as `vboard run` does, files written,
// with and without --vcd, the two alternating so that both see the same load.
void ReportWaveformCost() {
  const vboard::Scenario scenario = vboard::LoadScenarioFile(VBOARD_SCENARIO_DIR "/pmic_board_2.json");
  char dir_template[] = "/tmp/vboard-bench-vcd-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  constexpr int kRuns = 20;
  double spent[2] = {0, 0};
  size_t files = 0;
  for (int i = 0; i < kRuns; ++i) {
    for (bool waveforms : {false, true}) {
      const double start = CpuSeconds();
      const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, dir, nullptr, {.waveforms = waveforms, .efi_dir = std::nullopt});
      spent[waveforms] += CpuSeconds() - start;
      if (waveforms) files = result.waveform_files.size();
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("PMIC Initialize of board type 2 (scenarios/pmic_board_2.json), files written\n");
  std::printf("  host CPU per run: %.2f ms without --vcd, %.2f ms with (%zu VCD files): %.2fx (goal <= 2x)\n",
              spent[0] / kRuns * 1e3, spent[1] / kRuns * 1e3, files, spent[1] / spent[0]);
}

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct LongRunFigures {
  double cpu_s = 0, wall_s = 0, peak_mb = 0;
  size_t trace_events = 0;
  bool ok = false;
};

// The long run: PMIC Initialize waiting on a bus semaphore that is never
// granted, every trace event written to trace.jsonl as `vboard run` does.
// It runs in a child process so that its CPU time and peak resident memory
// are its own.
LongRunFigures RunLong(const Build& build) {
  const vboard::Scenario scenario =
      vboard::LoadScenarioFile(VBOARD_SCENARIO_DIR "/pmic_semaphore_never_granted.json");
  char dir_template[] = "/tmp/vboard-bench-long-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::fflush(stdout);
  LongRunFigures figures;
  const double start = WallSeconds();
  const pid_t child = fork();
  if (child == 0) {
    vboard::RunScenarioToDirectory(scenario, dir, nullptr, {.waveforms = false, .efi_dir = build.efi_dir});
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  figures.wall_s = WallSeconds() - start;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (std::FILE* trace = std::fopen((dir + "/trace.jsonl").c_str(), "r")) {
    for (int c = std::fgetc(trace); c != EOF; c = std::fgetc(trace)) figures.trace_events += c == '\n';
    std::fclose(trace);
  }
  std::filesystem::remove_all(dir);
  figures.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return figures;
}

void ReportLongRun() {
  std::printf("Long run (scenarios/pmic_semaphore_never_granted.json, trace streamed to its file)\n");
  LongRunFigures runs[2];
  for (int i = 0; i < 2; ++i) {
    runs[i] = RunLong(kBuilds[i]);
    std::printf("  %-4s %zu trace events; peak memory %.1f MB (goal < 64 MB), wall time %.2f s, CPU %.2f s%s\n",
                kBuilds[i].name, runs[i].trace_events, runs[i].peak_mb, runs[i].wall_s, runs[i].cpu_s,
                runs[i].ok ? "" : " [the run failed]");
  }
  std::printf("  CPU host build %.2f s (goal < 1.5 s) | shipped .efi %.2f s: %.2fx (goal <= 2x)\n", runs[0].cpu_s,
              runs[1].cpu_s, runs[1].cpu_s / runs[0].cpu_s);
}

}  // namespace

int main() {
  ReportLongRun();
  ReportImageSizes();
  ReportBootCpuTime();
  ReportChargeWaitCpuTime();
  ReportWaveformCost();
  std::printf("FormatText against snprintf\n");
  ReportFormatTextThroughput();
  ReportChargerSetupLoadTime();
  return 0;
}
