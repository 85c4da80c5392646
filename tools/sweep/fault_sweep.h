// Fault sweep: boots a base scenario once to count its fault points, then
// once per point with that one fault injected, and checks that every run
// ends with a defined outcome, no leaked pool block and no invalid free.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vboard/run/session.h"

namespace sweep {

struct BaseScenario {
  std::string name;
  std::string json;
};

struct FaultClass {
  std::string name;
  // How many points the base run offers (1 for a single variant).
  std::function<size_t(vboard::Session& base_run)> count_points;
  // Injects the fault of point n (1-based) into a copy of the base scenario.
  std::function<void(vboard::Scenario& scenario, size_t point)> inject;
  // Bases the class applies to (empty: all).
  std::set<std::string> bases;
  // Outcomes that count as defined for this class.
  std::set<vboard::Outcome> allowed;
  // Pool blocks the fault itself keeps (a FreePool that fails frees nothing).
  size_t kept_by_fault = 0;
};

struct PointResult {
  std::string base;
  std::string fault;
  size_t point = 0;
  vboard::Outcome outcome = vboard::Outcome::Boot;
  size_t leaked = 0;
  size_t invalid_frees = 0;
  bool passed = false;
  std::string why;  // what failed
};

struct ClassSummary {
  std::string base;
  std::string fault;
  size_t points = 0;
  std::map<std::string, size_t> outcomes;
  size_t failures = 0;
};

struct SweepReport {
  std::vector<PointResult> points;
  std::vector<ClassSummary> classes;
  size_t failures = 0;
  std::string Markdown() const;
};

std::vector<BaseScenario> DefaultBases();
// The bases of the short sweep the test command runs: both gate outcomes,
// ChargerSetup, a PMIC set that guards its accesses with the bus semaphore
// and one that does not.
std::vector<BaseScenario> QuickBases();
// Points per class in the short sweep.
constexpr size_t kQuickPointsPerClass = 4;
std::vector<FaultClass> DefaultFaultClasses();

// Runs every class against every base it applies to. max_points_per_class
// limits the points of a class for a quick run (0: all), spread evenly.
// options.efi_dir runs every image from its shipped .efi file.
SweepReport RunSweep(const std::vector<BaseScenario>& bases, const std::vector<FaultClass>& classes,
                     size_t max_points_per_class = 0, const vboard::SessionOptions& options = {});

}  // namespace sweep
