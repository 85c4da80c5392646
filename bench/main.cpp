// Figures of the project, printed (not asserted): image sizes, host CPU
// time of a simulated boot, format-engine throughput, ChargerSetup's load
// time against the wire.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "bench/charger_setup_bench.h"
#include "bench/format_text_bench.h"
#include "tools/demo_scenario.h"
#include "vboard/session.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void ReportImageSizes() {
  std::printf("Image sizes\n");
  for (const char* name : {"BatteryGate", "ChargerSetup"}) {
    const std::string path = std::string(EFI_OUTPUT_DIR) + "/" + name + ".efi";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) std::printf("  %-13s %8lld bytes  %s\n", name, static_cast<long long>(st.st_size), path.c_str());
    else std::printf("  %-13s not built\n", name);
  }
}

void ReportBootCpuTime() {
  const vboard::Scenario scenario = vboard::ParseScenarioText(kDemoScenario);
  constexpr int kRuns = 20;
  double simulated_s = 0;
  const double start = CpuSeconds();
  for (int i = 0; i < kRuns; ++i) {
    vboard::Session session(scenario);
    simulated_s = session.Run().sim_us / 1e6;
  }
  const double per_boot = (CpuSeconds() - start) / kRuns;
  std::printf("Simulated boot of the demo scenario (both images, no files written)\n");
  std::printf("  host CPU per boot: %.2f ms for %.3f s of simulated time\n", per_boot * 1e3, simulated_s);
}

}  // namespace

int main() {
  ReportImageSizes();
  ReportBootCpuTime();
  std::printf("FormatText against snprintf\n");
  ReportFormatTextThroughput();
  ReportChargerSetupLoadTime();
  return 0;
}
