// What a run did and why, read from its trace and its scenario: the gate's
// decision and its reason, ChargerSetup's account, every I2C device's
// accesses made and refused, and why the run ended as it did.
#pragma once

#include <string>
#include <vector>

#include "vboard/scenario/scenario.h"
#include "vboard/trace/trace.h"

namespace vboard {

// {decision, reason, limit, soc, charger_status, decided_us, ...} of the
// BatteryGate run in events; null when BatteryGate did not start.
// image_returned: whether BatteryGate returned; outcome: how the run ended.
Json ExplainGate(const std::vector<Json>& events, const std::string& outcome, bool image_returned);

// {identity_valid, identity_code, writes, reason, account}; null when
// ChargerSetup did not start.
Json ExplainChargerSetup(const std::vector<Json>& events);

// One entry per I2C device that was addressed or that the scenario holds:
// {device, name, path, in_scenario, accesses, refused, callers}. The fuel
// gauge behind the I2C bus protocol counts its requests.
Json CountI2cAccesses(const std::vector<Json>& events, const Scenario& scenario);

// The I2C accesses between each pmic_call_start and its pmic_call, in order:
// {accesses, refused} per call.
std::vector<Json> PmicCallAccesses(const std::vector<Json>& events);

// One entry per fault the scenario gives (firmware.faults, pool_fail_at,
// each device's faults, chip.i2c_nak_at), with the calls it hit as the
// trace's fault events tell: {source, service and status | device and
// fault, calls}.
Json ListInjectedFaults(const std::vector<Json>& events, const Scenario& scenario);

// Why the run ended: which image shut the board down or reset it, the time
// limit, or every image returned.
std::string ExplainOutcome(const std::vector<Json>& events, const std::string& outcome, double max_sim_seconds);

}  // namespace vboard
