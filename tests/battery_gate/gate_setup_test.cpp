// The gate's reading of "Setup" called directly: it decides on bytes the
// firmware wrote, never on what the pool held before.
#include <gtest/gtest.h>

#include <cstring>

#include "battery_gate/check_battery_charge.h"
#include "battery_gate/gate_setup.h"
#include "tests/battery_gate/gate_scenarios.h"
#include "tests/battery_gate/service_hooks.h"
#include "tests/support/driver_board.h"

namespace {

using gate_testing::Fault;
using gate_testing::ServiceHooks;
using testing_support::DriverBoard;

// Fresh pool full of 1s: a gate reading unwritten bytes would find itself
// enabled with a limit of 1 and go to the fuel gauge.
TEST(GateSetup, UnreadableSetupIsNeverDecidedOnWhateverThePoolHeld) {
  // When get_variable is set it replaces the firmware's GetVariable; fail_buffer marks the case
  // where the pool refuses the buffer, so GetVariable is never reached.
  struct Case {
    std::string what;
    std::string setup;
    std::function<EFI_STATUS(UINTN*, VOID*)> get_variable;
    std::string faults;  // both reads (the direct one and the gate's) meet them
    bool fail_buffer;
  };
  // Fault call numbers count across the board, so the second entry is the one that meets the
  // gate's own read.
  const std::string both_reads_fail = Fault("RuntimeServices.GetVariable", 1, "EFI_DEVICE_ERROR") + ", " +
                                      Fault("RuntimeServices.GetVariable", 2, "EFI_DEVICE_ERROR");
  const std::string no_pool = Fault("BootServices.AllocatePool", 1, "EFI_OUT_OF_RESOURCES") + ", " +
                              Fault("BootServices.AllocatePool", 2, "EFI_OUT_OF_RESOURCES");
  // A size of 871 is more than the read buffer can take, and a size of 456 stops just before byte
  // 456, so the enable byte is never written.
  const Case cases[] = {
      {"variable absent", "null", nullptr, "", false},
      {"variable too large", R"({"size": 871, "bytes": {"455": 5, "456": 1}})", nullptr, "", false},
      {"variable too short", R"({"size": 456, "bytes": {"455": 5}})", nullptr, "", false},
      // The buffer stays as fresh pool left it: all 1s.
      {"device error", R"({"bytes": {"455": 5, "456": 1}})", nullptr, both_reads_fail, false},
      {"size grown past the buffer", R"({"bytes": {"455": 5, "456": 1}})",
       [](UINTN* size, VOID* data) {
         // Success with bytes that look valid, but with a size one past the buffer; that size
         // alone must make the read count as unreadable.
         std::memset(data, 1, kSetupReadSize);
         *size = kSetupReadSize + 1;
         return EFI_SUCCESS;
       },
       "", false},
      {"no pool for the buffer", R"({"bytes": {"455": 5, "456": 1}})", nullptr, no_pool, true},
  };
  for (const Case& c : cases) {
    DriverBoard board(R"({"images": ["BatteryGate"], "firmware": {"setup": )" + c.setup + R"(, "faults": [)" +
                      c.faults + R"(]}, "fuel_gauge": {"soc": 0, "charger_status": 1}})");
    ServiceHooks hooks;
    // With every fresh block filled with 1s, a gate that used unwritten bytes would see itself
    // enabled.
    hooks.fresh_pool_fill = 1;
    hooks.get_variable = c.get_variable;
    // First the read alone, then the whole gate, which must return success without touching the
    // bus or the console.
    const ChargeGateSetup setup = ReadChargeGateSetup();
    EXPECT_FALSE(setup.Enabled) << c.what;
    EXPECT_EQ(CheckBatteryCharge(gImageHandle, gSystemTable), EFI_SUCCESS) << c.what;
    EXPECT_TRUE(board.Trace("i2c_bus_request").empty()) << c.what;
    EXPECT_TRUE(board.Trace("console").empty()) << c.what;
    // One GetVariable per read, two in all, unless the buffer was never granted, in which case
    // there are none.
    EXPECT_EQ(hooks.Count("GetVariable"), c.fail_buffer ? 0u : 2u) << c.what;
    // Any refused pool request is for the Setup buffer, never for a later step.
    for (const auto& refused : board.Trace("pool")) EXPECT_EQ(refused["size"], kSetupReadSize) << c.what;
    EXPECT_EQ(board.firmware().LeakedAllocations(), 0u) << c.what;
  }
}

TEST(GateSetup, OnlyExactlyOneEnablesAndTheLimitIsByte455) {
  struct Case {
    int enable;
    int limit;
    bool enabled;
  };
  // 0x81 has its low bit set but is not 1, so it tells an exact comparison from a bit test; 0, 2
  // and 255 must also disable.
  const Case cases[] = {{1, 20, true}, {1, 0, true}, {1, 255, true}, {0, 20, false}, {2, 20, false},
                        {0x81, 20, false}, {255, 20, false}};
  for (const Case& c : cases) {
    DriverBoard board(R"({"images": ["BatteryGate"], "firmware": {"setup": {"bytes": {"455": )" +
                      std::to_string(c.limit) + R"(, "456": )" + std::to_string(c.enable) + "}}}}");
    const ChargeGateSetup setup = ReadChargeGateSetup();
    EXPECT_EQ(setup.Enabled != 0, c.enabled) << c.enable;
    // The limit is only checked when enabled, since a disabled setup says nothing about it.
    if (c.enabled) {
      EXPECT_EQ(setup.Limit, c.limit);
    }
    EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
  }
}

}  // namespace
