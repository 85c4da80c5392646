// vboard_sweep: every fault point of every class, one run each; writes the
// table to docs/robustness.md (or the file given) and exits 1 on a failure.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/sweep/fault_sweep.h"

int main(int argc, char** argv) {
  std::string out = "docs/robustness.md";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
    else {
      std::fprintf(stderr, "usage: vboard_sweep [--out FILE]\n");
      return 2;
    }
  }
  const sweep::SweepReport report = sweep::RunSweep(sweep::DefaultBases(), sweep::DefaultFaultClasses());
  std::ofstream file(out);
  file << "# Robustness: every injected fault ends well\n\n"
       << "Each row boots its base scenario once per fault point with that one fault injected (`scripts/sweep.sh`).\n"
       << "A run passes when it ends within the scenario's time limit with an outcome the drivers define for that\n"
       << "fault, no pool block leaked and no invalid free; the sweep runs under AddressSanitizer and\n"
       << "UndefinedBehaviorSanitizer, where any memory error stops it.\n\n"
       << report.Markdown();
  std::printf("%s", report.Markdown().c_str());
  std::printf("written to %s\n", out.c_str());
  return report.failures == 0 ? 0 : 1;
}
