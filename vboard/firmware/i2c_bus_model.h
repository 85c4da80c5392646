// The I2C bus protocol instances another platform driver publishes.
//
// - One instance per firmware.i2c_bus.controllers entry, each on its own
//   handle with a device path: an ACPI node (PNP0A03, UID 0), then an
//   Expanded ACPI node (HID 0, UID n, CID 0, HIDSTR "SOCI2C", UIDSTR the
//   digit, CIDSTR the bus name "I2C0<n>\SFFFF"), then the end node.
// - Decoys (firmware.i2c_bus.decoys) come first in handle order: instances
//   whose path must not be taken for controller 0's. They answer no device.
// - SubmitRequest takes the packet the fuel-gauge path builds; the address
//   word is the device address with bit 10 set. The request reaches the
//   device at that address on the instance's controller (the board's
//   I2cDevices): the first byte written selects its register, the others
//   are written from there, then the read delivers from the register on. The
//   fuel gauge (vboard/devices/fuel_gauge.*) is device 0x78 on controller 0.
// - The transfer takes its wire time at 400 kHz, with the task priority
//   level raised to TPL_NOTIFY, as a bus driver keeps its transfers whole.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "efi/i2c_bus_protocol.h"
#include "vboard/scenario/scenario.h"

namespace vboard {

class Board;
class Firmware;

class I2cBusModel {
 public:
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

  I2cBusModel(Board& board, Firmware& firmware, const I2cBusConfig& config);

  // "I2C0<n>\SFFFF": the CIDSTR of controller n's instance.
  static std::string BusName(uint32_t controller);

  const std::deque<Instance>& instances() const { return instances_; }
  const std::vector<Request>& requests() const { return requests_; }

  EFI_STATUS SubmitRequest(I2C_BUS_PROTOCOL* self, UINTN address_word, UINTN third, I2cBusRequestPacket* packet,
                           VOID* fifth);

 private:
  Instance& AddInstance(Firmware& firmware, std::optional<uint32_t> controller, uint32_t cid,
                        const std::string& cidstr, bool short_node);

  Board& board_;
  I2cBusConfig config_;
  std::deque<Instance> instances_;
  std::vector<Request> requests_;
};

}  // namespace vboard
