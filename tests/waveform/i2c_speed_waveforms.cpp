// Transfers on controller 2 at each bus speed the controller driver
// programs, written as the runner would: OUT/<hz>/i2c-2.vcd and the trace of
// the same transfers, OUT/<hz>/trace.jsonl. The controller is set up by a
// first transfer (at the speed every set-up programs), then switched to the
// speed with the driver's own steps; what follows is recorded: a 4-byte
// read, a 3-byte write and a read from an address nobody answers.
// sigrok_i2c_test.py decodes the files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hw/i2c/i2c_controller.h"
#include "hw/i2c/i2c_registers.h"
#include "hw/i2c/i2c_transfer.h"
#include "hw/register_access.h"
#include "tests/support/driver_board.h"
#include "vboard/waveform/i2c_vcd_writer.h"

namespace {

constexpr const char* kBoard = R"({"i2c_devices": [{"controller": 2, "address": 7,
    "registers": {"74": 1, "0x10": "0x11", "0x11": "0x22", "0x12": "0x33", "0x13": "0x44"}}]})";
constexpr UINTN kSpeeds[] = {100000, 400000, 1000000};
constexpr UINT8 kController = 2;
constexpr UINT8 kDevice = 7;
constexpr UINT8 kNobody = 0x51;

bool RecordAtSpeed(UINTN hz, const std::string& dir) {
  testing_support::DriverBoard hw(kBoard);
  UINT8 byte = 0;
  if (SocI2cRead(kController, kDevice, 74, 1, &byte) != EFI_SUCCESS) return false;
  DisableI2cController();
  SetI2cBusSpeed(hz);
  WriteMmio32(ActiveControllerBase + kI2cControl, I2cControlWord);
  EnableI2cController();

  std::filesystem::create_directories(dir);
  vboard::I2cVcdWriter waveforms(dir);
  hw.board().SetI2cWireObserver(&waveforms);
  const size_t first_event = hw.board().trace().Events().size();
  UINT8 read[4] = {};
  UINT8 written[3] = {0xA5, 0x5A, 0xFF};
  const bool transfers_as_expected = SocI2cRead(kController, kDevice, 0x10, 4, read) == EFI_SUCCESS &&
                                     SocI2cWrite(kController, kDevice, 0x20, 3, written) == EFI_SUCCESS &&
                                     SocI2cRead(kController, kNobody, 0, 1, &byte) == EFI_DEVICE_ERROR;
  hw.board().SetI2cWireObserver(nullptr);
  waveforms.Finish(hw.board().clock().NowPs());

  std::ofstream trace(dir + "/trace.jsonl");
  const auto& events = hw.board().trace().Events();
  for (size_t i = first_event; i < events.size(); ++i) trace << events[i].dump() << "\n";
  return transfers_as_expected && read[0] == 0x11 && read[3] == 0x44 && static_cast<bool>(trace);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: i2c_speed_waveforms OUT\n");
    return 2;
  }
  for (UINTN hz : kSpeeds) {
    const std::string dir = std::string(argv[1]) + "/" + std::to_string(hz);
    if (!RecordAtSpeed(hz, dir)) {
      std::fprintf(stderr, "i2c_speed_waveforms: the transfers at %zu Hz did not go as expected\n",
                   static_cast<size_t>(hz));
      return 1;
    }
  }
  return 0;
}
