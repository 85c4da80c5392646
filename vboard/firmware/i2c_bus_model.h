// The I2C bus protocol instances another platform driver publishes, and the
// fuel gauge behind controller 0.
//
// - One instance per firmware.i2c_bus.controllers entry, each on its own
//   handle with a device path: an ACPI node (PNP0A03, UID 0), then an
//   Expanded ACPI node (HID 0, UID n, CID 0, HIDSTR "SOCI2C", UIDSTR the
//   digit, CIDSTR the bus name "I2C0<n>\SFFFF"), then the end node.
// - Decoys (firmware.i2c_bus.decoys) come first in handle order: instances
//   whose path must not be taken for controller 0's. They answer no device.
// - SubmitRequest takes the packet the fuel-gauge path builds; the address
//   word is the device address with bit 10 set. The fuel gauge is device
//   0x78 on controller 0: a 90-byte register block whose bytes 44-45 hold
//   the state of charge (little-endian) and bits 7:6 of byte 46 the charger
//   status; the first byte written selects the register the read starts at.
// - The transfer takes its wire time at 400 kHz, with the task priority
//   level raised to TPL_NOTIFY, as a bus driver keeps its transfers whole.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "efi/i2c_bus_protocol.h"
#include "vboard/scenario.h"

namespace vboard {

class Board;
class Firmware;

class I2cBusModel {
 public:
  static constexpr size_t kBlockSize = 90;
  static constexpr uint32_t kFuelGaugeController = 0;
  static constexpr uint32_t kFuelGaugeAddress = 0x78;
  static constexpr size_t kStateOfChargeOffset = 44;
  static constexpr size_t kChargerStatusOffset = 46;
  static constexpr uint64_t kBusHz = 400000;

  struct Instance {
    I2C_BUS_PROTOCOL protocol;           // the interface the firmware hands out
    std::optional<uint32_t> controller;  // empty for a decoy
    size_t index = 0;                    // place in handle order
    EFI_HANDLE handle = nullptr;
    std::vector<uint8_t> device_path;
  };

  // One request as the protocol received it.
  struct Request {
    size_t instance = 0;
    UINTN address_word = 0;
    UINTN third_argument = 0;
    bool packet_given = false;
    I2cBusRequestPacket packet{};
    bool fifth_argument_null = true;
    EFI_STATUS status = 0;
  };

  I2cBusModel(Board& board, Firmware& firmware, const I2cBusConfig& config, const FuelGaugeConfig& gauge);

  // "I2C0<n>\SFFFF": the CIDSTR of controller n's instance.
  static std::string BusName(uint32_t controller);

  const std::deque<Instance>& instances() const { return instances_; }
  const std::vector<Request>& requests() const { return requests_; }

  // The fuel gauge at the current simulated time.
  uint16_t StateOfCharge() const;
  uint8_t ChargerStatus() const;
  std::array<uint8_t, kBlockSize> RegisterBlock() const;
  // Sets a register of the block; bytes 44 to 46 follow the gauge's state
  // (the low six bits of byte 46 are kept).
  void SetRegister(size_t offset, uint8_t value) { fixed_.at(offset) = value; }

  EFI_STATUS SubmitRequest(I2C_BUS_PROTOCOL* self, UINTN address_word, UINTN third, I2cBusRequestPacket* packet,
                           VOID* fifth);

 private:
  Instance& AddInstance(Firmware& firmware, std::optional<uint32_t> controller, uint32_t cid,
                        const std::string& cidstr, bool short_node);
  double SecondsNow() const;

  Board& board_;
  I2cBusConfig config_;
  FuelGaugeConfig gauge_;
  std::deque<Instance> instances_;
  std::vector<Request> requests_;
  std::array<uint8_t, kBlockSize> fixed_{};
};

}  // namespace vboard
