// A short version of the fault sweep: every class against every base, a
// handful of points each. scripts/sweep.sh runs every point.
#include <gtest/gtest.h>

#include "tools/sweep/fault_sweep.h"

namespace {

TEST(FaultSweep, EveryInjectedFaultEndsWell) {
  const sweep::SweepReport report = sweep::RunSweep(sweep::DefaultBases(), sweep::DefaultFaultClasses(), 8);
  EXPECT_EQ(report.failures, 0u) << report.Markdown();
  EXPECT_GT(report.points.size(), 20u);
}

}  // namespace
