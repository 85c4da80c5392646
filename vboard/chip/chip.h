// The simulated system on chip: PCI-express configuration space, memory-
// mapped register blocks, I/O ports (ACPI PM timer, reset control) and the
// time-stamp counter. Every access costs simulated time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vboard/chip/mmio_device.h"
#include "vboard/chip/port_device.h"
#include "vboard/scenario/scenario.h"

namespace vboard {

class Board;
class LpcBridge;
class I2cControllers;
class SidebandBus;

// Simulated cost of each kind of access.
constexpr uint64_t kMmioAccessPs = 100000;    // 100 ns
constexpr uint64_t kIoAccessPs = 1000000;     // 1 us, a legacy port
constexpr uint64_t kTscReadPs = 10000;        // 10 ns
constexpr uint64_t kSpinPausePs = 100000;     // 100 ns
constexpr uint64_t kResetDelayPs = 10000000;  // the reset port takes 10 us to act

constexpr uint64_t kPmTimerHz = 3579545;
constexpr uint64_t kPciExpressBase = 0xE0000000;
constexpr uint64_t kPciExpressSize = 0x10000000;
constexpr uint64_t kPmcBase = 0xFED03000;  // power-management block, also holds the function-disable register
constexpr uint64_t kPmcSize = 0x200;

class Chip {
 public:
  Chip(Board& board, const ChipConfig& config);
  ~Chip();

  uint64_t ReadMmio(uint64_t address, unsigned width);
  void WriteMmio(uint64_t address, unsigned width, uint64_t value);
  uint32_t ReadPort(uint16_t port, unsigned width);
  void WritePort(uint16_t port, unsigned width, uint32_t value);
  uint64_t ReadTsc();
  void Pause();

  // Value of the TSC and the PM timer at the current simulated time, without cost.
  uint64_t TscNow() const;
  uint32_t PmTimerNow() const;
  bool PmDecodeEnabled() const;
  uint16_t PmIoBase() const;

  // Device models place themselves on the chip. Writes to a region with
  // trace_writes are recorded as mmio_write.
  void MapMmio(uint64_t base, uint64_t size, MmioDevice* device, bool trace_writes);
  void MoveMmio(MmioDevice* device, uint64_t new_base);
  // The device stops decoding until it is mapped again.
  void UnmapMmio(MmioDevice* device);
  // Port devices the same way: an access goes to the first device whose
  // window holds it (vboard/chip/port_device.h).
  void MapPorts(std::unique_ptr<PortDevice> device);
  void AddPciFunction(uint32_t bus, uint32_t device, uint32_t function, std::unique_ptr<PciFunction> config);
  PciFunction* FindPciFunction(uint32_t bus, uint32_t device, uint32_t function);
  RegisterFile& pmc() { return pmc_; }
  I2cControllers* i2c() { return i2c_.get(); }
  SidebandBus* sideband() { return sideband_.get(); }
  Board& board() { return board_; }
  const ChipConfig& config() const { return config_; }

 private:
  struct Region {
    uint64_t base;
    uint64_t size;
    MmioDevice* device;
    bool trace_writes;
  };
  Region* FindRegion(uint64_t address);
  // The device decoding every byte of the access, with the access's offset in its window.
  PortDevice* FindPort(uint16_t port, unsigned width, uint16_t* offset);
  // Defined with the models they build (i2c_controller_model.cpp, sideband_model.cpp).
  void InstallI2cControllers();
  void InstallSideband();

  Board& board_;
  ChipConfig config_;
  // The TSC count is floor(ps * tsc_hz / 10^12); with the fraction reduced
  // to tsc_per_ / ps_per_ it needs no 128-bit division (the spin loops read
  // it millions of times) unless tsc_per_ * ps_per_ does not fit 64 bits.
  uint64_t tsc_per_ = 0;
  uint64_t ps_per_ = 1;
  bool tsc_fits_ = false;
  std::vector<Region> regions_;
  std::map<uint32_t, std::unique_ptr<PciFunction>> pci_;
  RegisterFile pmc_;
  std::vector<std::unique_ptr<PortDevice>> ports_;
  std::unique_ptr<I2cControllers> i2c_;
  std::unique_ptr<SidebandBus> sideband_;
};

}  // namespace vboard
