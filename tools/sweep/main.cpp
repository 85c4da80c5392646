// vboard_sweep: every fault point of every class, one run each; writes the
// table to docs/robustness.md (or the file given) and exits 1 on a failure.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/sweep/fault_sweep.h"

int main(int argc, char** argv) {
  std::string out = "docs/robustness.md";
  vboard::SessionOptions options;
  for (int i = 1; i < argc; ++i) {
    // --out takes the next word only if one follows; a trailing --out with nothing after it falls
    // to the usage message.
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--efi") == 0) {
      // The shipped .efi images on the emulated processor instead of the host build.
      const bool dir_given = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0;
      // A word after --efi is taken as the folder unless it begins with "--", so "--efi --out
      // FILE" still runs from the default folder.
      options.efi_dir = dir_given ? std::string(argv[++i]) : vboard::DefaultEfiDir();
    } else {
      std::fprintf(stderr, "usage: vboard_sweep [--out FILE] [--efi [EFIDIR]]\n");
      return 2;
    }
  }
  // 0 for the point limit runs every fault point of every class, not the spread-out subset of the
  // quick sweep.
  const sweep::SweepReport report = sweep::RunSweep(sweep::DefaultBases(), sweep::DefaultFaultClasses(), 0, options);
  std::ofstream file(out);
  // The file gets a fixed explanation of the sweep and what the drivers do under each fault before
  // the report's own tables; only the file gets it, while stdout gets just the report.
  file << "# Robustness: every injected fault ends well\n\n"
       << "Each row boots its base scenario once per fault point with that one fault injected (`scripts/sweep.sh`).\n"
       << "A run passes when it ends within the scenario's time limit with an outcome the drivers define for that\n"
       << "fault, no pool block leaked and no invalid free; the sweep runs under AddressSanitizer and\n"
       << "UndefinedBehaviorSanitizer, where any memory error stops it.\n\n"
       << "Rows named after a firmware service fail that service's Nth call with the error\n"
       << "`docs/vboard.md` lists for it, at every call the base run makes (rows of services a base\n"
       << "never calls are left out). What the drivers do:\n\n"
       << "- BatteryGate boots or shuts the platform down, as it decides from what it could read: a\n"
       << "  \"Setup\" it cannot read disables the gate (boot); a fuel gauge it cannot reach (no pool,\n"
       << "  no handle, no protocol, a failed request) reads as empty with no charger (shutdown); a\n"
       << "  failed `CreateEvent` or `SetTimer` ends the wait with the timer closed and its context\n"
       << "  returned; console and `Blt` failures leave the picture or text incomplete and go on.\n"
       << "- ChargerSetup and the PMIC sets always let the boot go on; lookups that fail leave their\n"
       << "  fields null, which later code checks.\n"
       << "- A `CloseEvent` refused after the charging screen: the gate cancels the timer instead and\n"
       << "  returns its context; were the cancel refused too, the context would stay with the timer.\n"
       << "- A `FreePool` that fails keeps its block: that one block is the firmware's loss and is\n"
       << "  not counted against the drivers (the totals below still count it).\n"
       << "- An `InstallConfigurationTable` that fails leaves the TSC frequency unpublished; the\n"
       << "  time base returns the block to the pool and keeps its measurement.\n"
       << "- Rows named `I2C device (MODEL) ...` apply a fault the device's model offers\n"
       << "  (`docs/vboard.md`, I2C device models) to each device of that model the base run\n"
       << "  addresses, one device a point. A fuel gauge that acknowledges nothing reads as empty\n"
       << "  with no charger: the gate shuts down. ChargerSetup and the PMIC sets meet a silent\n"
       << "  or slow device as a failed transfer and let the boot go on.\n\n"
       << (options.efi_dir ? "This run: the shipped .efi images on the emulated processor (`scripts/sweep.sh --efi`).\n\n" : "")
       << report.Markdown();
  // The same report is printed a second time to stdout, so the result can be read without opening
  // the file.
  std::printf("%s", report.Markdown().c_str());
  std::printf("written to %s\n", out.c_str());
  // Any failed point anywhere makes the exit status 1, while a wrong command line gives 2.
  return report.failures == 0 ? 0 : 1;
}
