// A short version of the fault sweep: every class against the bases that
// cover each driver path (both gate outcomes, ChargerSetup, a PMIC set that
// guards its accesses with the bus semaphore and one that does not), a few
// points each. scripts/sweep.sh runs every point of every base.
#include <gtest/gtest.h>

#include <set>

#include "tools/sweep/fault_sweep.h"

namespace {

TEST(FaultSweep, EveryInjectedFaultEndsWell) {
  const std::vector<sweep::BaseScenario> bases = sweep::QuickBases();
  ASSERT_EQ(bases.size(), 6u);
  const sweep::SweepReport report = sweep::RunSweep(bases, sweep::DefaultFaultClasses(), sweep::kQuickPointsPerClass);
  EXPECT_EQ(report.failures, 0u) << report.Markdown();
  // Each base meets the classes that apply to it; a class that offers no
  // point to any base would show up here as a missing row.
  std::set<std::string> classes_run;
  for (const auto& c : report.classes) {
    if (c.points > 0) classes_run.insert(c.fault);
  }
  std::set<std::string> all_classes;
  for (const auto& c : sweep::DefaultFaultClasses()) all_classes.insert(c.name);
  EXPECT_EQ(classes_run, all_classes);
}

}  // namespace
