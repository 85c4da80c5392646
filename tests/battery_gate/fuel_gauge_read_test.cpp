// FuelGaugeRead called directly against the firmware model's I2C bus
// protocol: the two bytes it delivers for each offset, and every failure of
// its table with its message, status and pool balance.
#include <gtest/gtest.h>

#include "battery_gate/fuel_gauge.h"
#include "tests/battery_gate/gate_scenarios.h"
#include "tests/battery_gate/service_hooks.h"
#include "tests/support/driver_board.h"
#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/i2c_devices.h"

namespace {

using gate_testing::Fault;
using gate_testing::ServiceHooks;
using testing_support::DriverBoard;

// Sentinel written into every output cell before a call, so a cell still holding it afterwards was
// never written by FuelGaugeRead.
constexpr UINT8 kUntouched = 0xA5;

// A non-empty firmware_extra becomes the body of a "firmware" object, so a fault list arrives as ,
// "firmware": {"faults": [...]} inside the board JSON, next to a gauge that reports charge 513 and
// charger status 2.
std::string GaugeBoard(const std::string& firmware_extra = "") {
  return R"({"images": ["BatteryGate"], "fuel_gauge": {"soc": 513, "charger_status": 2})" +
         std::string(firmware_extra.empty() ? "" : R"(, "firmware": {)" + firmware_extra + "}") + "}";
}

TEST(FuelGaugeRead, DeliversTheTwoBytesAtTheOffsetOfTheBlock) {
  DriverBoard board(GaugeBoard());
  vboard::FuelGauge& gauge = board.board().i2c_devices().fuel_gauge();
  // Each register gets its own value 0x80 + i, so delivering the bytes of a wrong offset cannot go
  // unnoticed.
  for (size_t i = 0; i < vboard::FuelGauge::kBlockSize; ++i) gauge.SetRegister(i, static_cast<uint8_t>(0x80 + i));
  // Expectations are taken from the block the gauge presents, with its own readings laid over the
  // preset registers, not from the values just set.
  const auto block = gauge.RegisterBlock();
  // The gauge's own readings: 513 little-endian, status 2 over the low bits of byte 46.
  EXPECT_EQ(block[44], 0x01);
  EXPECT_EQ(block[45], 0x02);
  EXPECT_EQ(block[46], 0x80 | (0x80 + 46));
  // Offsets 0 and 88 are the first and last whose two bytes both fit in the block, because 88 + 1
  // is its last index; 44 and 46 hold the gauge's readings.
  for (UINT8 offset : {0, 1, 44, 46, 87, 88}) {
    UINT8 out[3] = {kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(FuelGaugeRead(0, 0x78, offset, 2, out), EFI_SUCCESS) << int(offset);
    EXPECT_EQ(out[0], block[offset]) << int(offset);
    EXPECT_EQ(out[1], block[offset + 1]) << int(offset);
    EXPECT_EQ(out[2], kUntouched) << int(offset);  // exactly two bytes
  }
  // A successful read prints nothing.
  EXPECT_TRUE(board.Trace("console").empty());
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
}

// Offset 89 needs byte 90, one past the block, so it and every larger offset up to 255 still
// return EFI_SUCCESS but leave both cells untouched.
TEST(FuelGaugeRead, OffsetsWhoseSecondByteLiesPastTheBlockDeliverNothing) {
  // The read block is exactly 90 bytes of pool: under AddressSanitizer a
  // read of byte 90 would stop the test.
  DriverBoard board(GaugeBoard());
  for (UINT8 offset : {89, 90, 91, 200, 255}) {
    UINT8 out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(FuelGaugeRead(0, 0x78, offset, 2, out), EFI_SUCCESS) << int(offset);
    EXPECT_EQ(out[0], kUntouched) << int(offset);
    EXPECT_EQ(out[1], kUntouched) << int(offset);
  }
  // One request per offset, all five made: the range check comes after the bus transaction, not
  // before it.
  EXPECT_EQ(board.Trace("i2c_bus_request").size(), 5u);  // the transaction itself is made
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
}

// Controller ids up to 6 are accepted; 7, 8 and 255 each abort before the bus is looked up.
TEST(FuelGaugeRead, ControllerAboveSixIsRefusedBeforeAnyHandleSearch) {
  DriverBoard board(GaugeBoard());
  ServiceHooks hooks;
  for (UINT8 controller : {7, 8, 255}) {
    UINT8 out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(FuelGaugeRead(controller, 0x78, 44, 2, out), EFI_ABORTED);
    EXPECT_EQ(out[0], kUntouched);
  }
  // No LocateHandleBuffer call shows that the refusal comes before any search for the bus
  // protocol.
  EXPECT_EQ(hooks.Count("LocateHandleBuffer"), 0u);
  EXPECT_EQ(board.ConsoleTexts(), std::vector<std::string>(3, "\r\nInvalid controller ID. aborting...\r\n"));
  EXPECT_EQ(board.firmware().LeakedAllocations(), 0u);
}

// The fault makes the call'th AllocatePool fail, so the loop fails each of the three blocks in
// turn while the earlier ones were granted.
TEST(FuelGaugeRead, EachMissingPoolBlockAbortsWithWhateverWasObtainedGivenBack) {
  // The read block (90), the write byte (1) and the command record, in this order.
  const UINTN sizes[] = {90, 1, sizeof(I2cBusCommand)};
  for (uint64_t call = 1; call <= 3; ++call) {
    // Indexing by call - 1 gives the size of the block refused in that round, e.g. call 2 refuses
    // the 1-byte write buffer.
    const UINTN failing = sizes[call - 1];
    // A fresh board for each round restarts the fault's call count.
    DriverBoard board(GaugeBoard(R"("faults": [)" + Fault("BootServices.AllocatePool", call, "EFI_OUT_OF_RESOURCES") +
                                 "]"));
    ServiceHooks hooks;
    UINT8 out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(FuelGaugeRead(0, 0x78, 44, 2, out), EFI_ABORTED) << failing;
    EXPECT_EQ(out[0], kUntouched);
    // The console print's own buffer is taken and returned too; no bus work.
    EXPECT_EQ(board.ConsoleTexts(), std::vector<std::string>{"\r\nFailed to allocate resource for parsing command.\r\n"})
        << failing;
    EXPECT_EQ(hooks.Count("LocateHandleBuffer"), 0u);
    // Exactly one refused pool request, and its size tells which block failed.
    const auto refused = board.Trace("pool");
    ASSERT_EQ(refused.size(), 1u) << failing;
    EXPECT_EQ(refused[0]["size"], failing);
    // Every block granted before the failure has been freed, and nothing was freed twice or
    // wrongly.
    EXPECT_EQ(board.firmware().LeakedAllocations(), 0u) << failing;
    EXPECT_EQ(board.firmware().InvalidFrees(), 0u) << failing;
  }
}

TEST(FuelGaugeRead, BusFailuresPrintTheirMessageAndReturnTheirStatus) {
  struct Case {
    std::string firmware;
    EFI_STATUS expected;
    std::string message;
  };
  // No controllers means the bus protocol is not found; only controller 3 means the device is not
  // found; a denied OpenProtocol keeps its own status under the device message; a device error has
  // its own text; other request statuses print their names.
  const Case cases[] = {
      {R"("i2c_bus": {"controllers": []})", EFI_NOT_FOUND, "\r\nFailed to locate i2c bus protocol.\r\n"},
      {R"("i2c_bus": {"controllers": [3]})", EFI_NOT_FOUND, "\r\nError -- I2C device not found.\r\n"},
      {R"("faults": [)" + Fault("BootServices.OpenProtocol", 1, "EFI_ACCESS_DENIED") + "]", EFI_ACCESS_DENIED,
       "\r\nError -- I2C device not found.\r\n"},
      {R"("i2c_bus": {"status": "EFI_DEVICE_ERROR"})", EFI_DEVICE_ERROR,
       "\r\nERROR - This platform does not support this device!\r\n"},
      {R"("i2c_bus": {"status": "EFI_TIMEOUT"})", EFI_TIMEOUT,
       "\r\nERROR - I2C synchronous request error, Status: Time out\r\n"},
      {R"("i2c_bus": {"status": "EFI_ABORTED"})", EFI_ABORTED,
       "\r\nERROR - I2C synchronous request error, Status: Aborted\r\n"},
  };
  for (const Case& c : cases) {
    DriverBoard board(GaugeBoard(c.firmware));
    UINT8 out[2] = {kUntouched, kUntouched};
    EXPECT_EQ(FuelGaugeRead(0, 0x78, 44, 2, out), c.expected) << c.firmware;
    EXPECT_EQ(out[0], kUntouched) << c.firmware;
    EXPECT_EQ(out[1], kUntouched) << c.firmware;
    EXPECT_EQ(board.ConsoleTexts(), std::vector<std::string>{c.message}) << c.firmware;
    // The handle buffer the firmware allocated is given back too.
    EXPECT_EQ(board.firmware().LeakedAllocations(), 0u) << c.firmware;
    EXPECT_EQ(board.firmware().InvalidFrees(), 0u) << c.firmware;
  }
}

// Two instances both name controller 0 and the bus fails the request, yet only one is opened and
// asked, and its status comes back unchanged.
TEST(FuelGaugeRead, OpensOnlyTheFirstMatchAndNeverRetries) {
  DriverBoard board(GaugeBoard(R"("i2c_bus": {"controllers": [0, 0], "status": "EFI_NOT_READY"})"));
  ServiceHooks hooks;
  UINT8 out[2] = {0, 0};
  EXPECT_EQ(FuelGaugeRead(0, 0x78, 44, 2, out), EFI_NOT_READY);
  EXPECT_EQ(hooks.Count("OpenProtocol"), 1u);
  const auto requests = board.Trace("i2c_bus_request");
  ASSERT_EQ(requests.size(), 1u);
  // The instance is the index in handle order, so 0 is the first match.
  EXPECT_EQ(requests[0]["instance"], 0);
}

}  // namespace
