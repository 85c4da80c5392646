// On a board where none of this hardware exists, every read returns all ones
// or all zeros. Every loop of the hardware layer must still end, and
// ChargerSetup must still load with EFI_SUCCESS in bounded time.
#include <gtest/gtest.h>

#include "charger_setup/configure_charger.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/message_bus/bus_semaphore.h"
#include "hw/power/power_control.h"
#include "shell/image_config.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::AbsentHardware;
using testing_support::DriverBoard;

// Longest any single operation may take on such a board: the enable wait
// (100 ms) plus a FIFO-full bound (10 ms) with room to spare.
constexpr double kOperationBoundUs = 200000;

struct Case {
  const char* name;
  AbsentHardware absent;
};
const Case kCases[] = {{"all ones", AbsentHardware::AllOnes}, {"all zeros", AbsentHardware::AllZeros}};

TEST(AbsentHardware, EveryOperationEnds) {
  for (const Case& c : kCases) {
    DriverBoard hw("{}", c.absent);
    auto timed = [&](const char* what, auto&& operation) {
      const double start = hw.NowUs();
      operation();
      EXPECT_LT(hw.NowUs() - start, kOperationBoundUs) << c.name << ": " << what;
    };
    for (UINT8 controller = 0; controller < 7; ++controller) {
      UINT8 byte = 0x5A;
      timed("read", [&] { SocI2cRead(controller, 0x34, 1, 1, &byte); });
      timed("read again", [&] { SocI2cRead(controller, 0x34, 1, 1, &byte); });
      timed("write", [&] { SocI2cWrite(controller, 0x34, 1, 1, &byte); });
    }
    timed("acquire", [] { AcquireBusSemaphore(); });
    timed("release", [] { ReleaseBusSemaphore(); });
    timed("register block", [] { InitSidebandRegisterBlock(0xF5A00); });
    timed("power control", [] { SetPowerControlBitsStepped(); });
    timed("charger", [] { EXPECT_EQ(ConfigureCharger(), EFI_SUCCESS); });
  }
}

TEST(AbsentHardware, ChargerSetupLoadsWithSuccess) {
  for (const Case& c : kCases) {
    DriverBoard hw("{}", c.absent);
    const double start = hw.NowUs();
    EXPECT_EQ(RunImage(kImageConfig, gImageHandle, gSystemTable), EFI_SUCCESS) << c.name;
    // Time base measurement gives up, then the transfers' bounds run out.
    EXPECT_LT(hw.NowUs() - start, 2e6) << c.name;
    EXPECT_TRUE(hw.Trace("i2c").empty()) << c.name;
  }
}

}  // namespace
