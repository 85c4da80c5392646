// A minimal firmware for fuzz targets: pool memory that counts its blocks
// and can fail on the Nth allocation, a text console that discards, and
// handles carrying a device path and an I2C bus protocol interface whose
// answers the fuzz input chooses. It is set into the drivers' module state
// while it lives. One at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <set>
#include <vector>

#include "efi/efi_protocols.h"
#include "efi/efi_system_table.h"
#include "efi/i2c_bus_protocol.h"

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Dword() { return static_cast<uint32_t>(Word() | (static_cast<uint32_t>(Word()) << 16)); }
  size_t Remaining() const { return size_ - pos_; }
  // Up to n bytes; *got says how many there were.
  const uint8_t* Take(size_t n, size_t* got) {
    const uint8_t* p = data_ + pos_;
    *got = n < Remaining() ? n : Remaining();
    pos_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An EFI_STATUS picked by one byte: success, a warning, or an error.
EFI_STATUS PickStatus(uint8_t selector);

struct FakeBusHandle {
  I2C_BUS_PROTOCOL bus;           // first member: the interface the driver gets
  std::vector<uint8_t> path;      // exactly the device path's bytes
  EFI_STATUS open_status = EFI_SUCCESS;
  EFI_STATUS request_status = EFI_SUCCESS;
  std::vector<uint8_t> block;     // bytes the request writes to the read buffer
  size_t requests = 0;
};

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();

  // Handles publishing the I2C bus protocol, in the order LocateHandleBuffer returns them.
  std::vector<FakeBusHandle*> handles;
  EFI_STATUS locate_status = EFI_SUCCESS;
  size_t pool_fail_at = 0;  // 0: no failure; N: the Nth allocation fails
  size_t allocations = 0;
  std::set<void*> live_blocks;

  FakeBusHandle* AddHandle();
  static FakeFirmware* Current() { return current_; }

 private:
  static FakeFirmware* current_;
  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_{};
  std::vector<FakeBusHandle*> owned_;
};
