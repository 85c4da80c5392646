// A short version of the fault sweep: every class against the bases that
// cover each driver path (both gate outcomes, ChargerSetup, a PMIC set that
// guards its accesses with the bus semaphore and one that does not), a few
// points each. scripts/sweep.sh runs every point of every base.
#include <gtest/gtest.h>

#include <set>

#include "tools/sweep/fault_sweep.h"

namespace {

TEST(FaultSweep, EveryInjectedFaultEndsWell) {
  const std::set<std::string> quick = {"BatteryGate charging", "BatteryGate no charger", "ChargerSetup",
                                       "ChargerSetup in SMM",
                                       "PMIC set 1 Initialize", "PMIC set 4 Initialize"};
  std::vector<sweep::BaseScenario> bases;
  for (const auto& base : sweep::DefaultBases()) {
    if (quick.count(base.name)) bases.push_back(base);
  }
  ASSERT_EQ(bases.size(), quick.size());
  const sweep::SweepReport report = sweep::RunSweep(bases, sweep::DefaultFaultClasses(), 4);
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
