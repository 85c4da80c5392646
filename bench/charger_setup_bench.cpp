// The floor: a register read is start, address, register, restart, address,
// data and stop, about 38 bit times; a register write is start, address,
// register, data and stop, about 28. At 400 kHz a bit time is 2.5 us.
#include "bench/charger_setup_bench.h"

#include <stdio.h>

#include <string>

#include "vboard/run/session.h"

namespace {

constexpr double kBitTimeUs = 1e6 / 400000.0;
constexpr double kReadBitTimes = 38;
constexpr double kWriteBitTimes = 28;
constexpr double kWireFloorUs = (2 * kReadBitTimes + 2 * kWriteBitTimes) * kBitTimeUs;

// ChargerSetup alone, identity 173 marked valid, the charger present and the
// TSC table already installed, so the load time is the driver's own work.
double LoadTimeUs(bool semaphore_in_use) {
  const std::string scenario = std::string(R"({
    "images": ["ChargerSetup"],
    "firmware": {"tsc_table": 1600000000},
    "chip": {"tsc_hz": 1600000000, "semaphore": {"in_use": )") +
                               (semaphore_in_use ? "true" : "false") + R"(, "grant_after_us": 0}},
    "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                    {"controller": 6, "address": "0x34"}]
  })";
  vboard::Session session(vboard::ParseScenarioText(scenario));
  const vboard::RunResult result = session.Run();
  if (result.images.empty() || !result.images[0].returned) return -1;
  return result.images[0].sim_us;
}

void Report(const char* what, double load_us) {
  printf("ChargerSetup load (%s): %8.1f us simulated; wire floor of 2 reads + 2 writes at 400 kHz: %6.1f us; "
         "ratio %.2f\n",
         what, load_us, kWireFloorUs, load_us / kWireFloorUs);
}

}  // namespace

void ReportChargerSetupLoadTime() {
  Report("semaphore in use", LoadTimeUs(true));
  Report("semaphore not in use", LoadTimeUs(false));
}
