/*
 * Models the chip's address spaces (PCI Express configuration, memory-mapped regions and I/O
 * ports), plus the PM timer and TSC derived from the board clock. The host hooks land in ReadMmio,
 * WriteMmio, ReadPort and WritePort, which decode the address to a PCI function, a region or a
 * port device. When nothing decodes, reads fall back to all ones or a floating value. Each of the
 * four then advances the board clock by a fixed access cost, so a register access spends simulated
 * time and may run due timers or halt the board. The constructor installs the LPC bridge, the PMC
 * region, the PM timer and reset ports, the sideband, and the I2C controllers.
 */
#include "vboard/chip/chip.h"

#include <numeric>

#include "vboard/board/board.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/chip/port_devices.h"
#include "vboard/chip/sideband_model.h"

namespace vboard {

// Bus 0, device 31, function 0: revision, the PM I/O base with its decode
// enable, and the pointer to the power-management block.
class LpcBridge : public PciFunction {
 public:
  // Offset 0x40 holds the PM I/O base, with bit 1 as its decode enable: 0x0402 gives base 0x0400,
  // enabled. Offset 0x44 holds the PMC base with bit 1 set.
  LpcBridge(const ChipConfig& config) {
    Set32(0x00, 0x0F1C8086 & 0xFFFF0000u);  // a present function: identity word not all ones
    Set8(0x08, config.revision);
    Set32(0x40, config.pm_decode_enabled ? 0x0402u : 0x0000u);
    Set32(0x44, static_cast<uint32_t>(kPmcBase) | 0x2u);
  }
  bool DecodeEnabled() const { return (Get32(0x40) & 0x2u) != 0; }
  // The low 7 bits are masked off, so the base is 128-byte aligned.
  uint16_t IoBase() const { return static_cast<uint16_t>(Get32(0x40) & 0xFF80u); }
};

namespace {
LpcBridge* AsLpc(PciFunction* f) { return static_cast<LpcBridge*>(f); }
// Packs bus, device and function into one key: bus 0, device 31, function 0 gives 0xF8.
constexpr uint32_t PciKey(uint32_t bus, uint32_t device, uint32_t function) {
  return (bus << 8) | (device << 3) | function;
}
}  // namespace

Chip::Chip(Board& board, const ChipConfig& config) : board_(board), config_(config) {
  // The ratio of TSC ticks to picoseconds is reduced by the gcd: 2.4 GHz gives 3 ticks per 1250
  // ps.
  const uint64_t common = std::gcd(config_.tsc_hz, kPsPerSecond);
  tsc_per_ = config_.tsc_hz / common;
  ps_per_ = kPsPerSecond / common;
  uint64_t product = 0;
  // When tsc_per_ * ps_per_ fits 64 bits, the remainder term in TscNow cannot overflow, because
  // the remainder is below ps_per_.
  tsc_fits_ = !__builtin_mul_overflow(tsc_per_, ps_per_, &product);
  AddPciFunction(0, 31, 0, std::make_unique<LpcBridge>(config_));
  pmc_.Set32(0x34, config_.function_disable);
  MapMmio(kPmcBase, kPmcSize, &pmc_, true);
  MapPorts(std::make_unique<PmTimerPort>(*this));
  MapPorts(std::make_unique<ResetPort>(*this));
  InstallSideband();
  InstallI2cControllers();
}

Chip::~Chip() = default;

void Chip::MapMmio(uint64_t base, uint64_t size, MmioDevice* device, bool trace_writes) {
  regions_.push_back(Region{base, size, device, trace_writes});
}

// Only the base moves; the size and the trace flag stay as they were.
void Chip::MoveMmio(MmioDevice* device, uint64_t new_base) {
  for (auto& region : regions_) {
    if (region.device == device) region.base = new_base;
  }
}

void Chip::UnmapMmio(MmioDevice* device) {
  std::erase_if(regions_, [device](const Region& region) { return region.device == device; });
}

void Chip::AddPciFunction(uint32_t bus, uint32_t device, uint32_t function, std::unique_ptr<PciFunction> config) {
  pci_[PciKey(bus, device, function)] = std::move(config);
}

PciFunction* Chip::FindPciFunction(uint32_t bus, uint32_t device, uint32_t function) {
  auto it = pci_.find(PciKey(bus, device, function));
  return it == pci_.end() ? nullptr : it->second.get();
}

Chip::Region* Chip::FindRegion(uint64_t address) {
  // Later mappings win, so a moved window shadows nothing stale.
  for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
    // Written as a difference, so that base + size cannot overflow near the top of the address
    // space.
    if (address >= it->base && address - it->base < it->size) return &*it;
  }
  return nullptr;
}

uint64_t Chip::ReadMmio(uint64_t address, unsigned width) {
  // The width is in bytes: 1, 2 or 4 give 0xFF, 0xFFFF or 0xFFFFFFFF, and 8 gives all 64 bits
  // without shifting by 64.
  uint64_t value = width >= 8 ? ~0ULL : ((1ULL << (8 * width)) - 1);  // nothing decodes: all ones
  if (address >= kPciExpressBase && address - kPciExpressBase < kPciExpressSize) {
    const uint64_t offset = address - kPciExpressBase;
    // ECAM layout: the bus is in bits 20-27, the device in 15-19, the function in 12-14 and the
    // register in the low 12 bits; offset 0xF8000 gives bus 0, device 31, function 0.
    const uint32_t bus = static_cast<uint32_t>(offset >> 20) & 0xFF;
    const uint32_t dev = static_cast<uint32_t>(offset >> 15) & 0x1F;
    const uint32_t fn = static_cast<uint32_t>(offset >> 12) & 0x7;
    if (PciFunction* f = FindPciFunction(bus, dev, fn)) value = f->Read(offset & 0xFFF, width);
  } else if (Region* region = FindRegion(address)) {
    value = region->device->Read(address - region->base, width);
  }
  // The value is taken before the access cost is added, so timers that fall due or a halt happen
  // after the read.
  board_.Advance(kMmioAccessPs);
  return value;
}

void Chip::WriteMmio(uint64_t address, unsigned width, uint64_t value) {
  bool traced = true;
  if (address >= kPciExpressBase && address - kPciExpressBase < kPciExpressSize) {
    const uint64_t offset = address - kPciExpressBase;
    const uint32_t bus = static_cast<uint32_t>(offset >> 20) & 0xFF;
    const uint32_t dev = static_cast<uint32_t>(offset >> 15) & 0x1F;
    const uint32_t fn = static_cast<uint32_t>(offset >> 12) & 0x7;
    if (PciFunction* f = FindPciFunction(bus, dev, fn)) f->Write(offset & 0xFFF, width, value);
  } else if (Region* region = FindRegion(address)) {
    // Configuration writes and unmapped writes are always traced; region writes are traced only
    // when the region was mapped with trace_writes.
    traced = region->trace_writes;
    region->device->Write(address - region->base, width, value);
  }
  if (traced) {
    board_.trace().EmitFields("mmio_write", {{"address", address}, {"width", width * 8}, {"value", value}});
  }
  board_.Advance(kMmioAccessPs);
}

bool Chip::PmDecodeEnabled() const {
  // Relies on the LPC bridge the constructor added at bus 0, device 31, function 0.
  return AsLpc(const_cast<Chip*>(this)->FindPciFunction(0, 31, 0))->DecodeEnabled();
}

uint16_t Chip::PmIoBase() const { return AsLpc(const_cast<Chip*>(this)->FindPciFunction(0, 31, 0))->IoBase(); }

uint32_t Chip::PmTimerNow() const {
  // The 128-bit product cannot overflow; the counter wraps at 24 bits after pm_timer_start is
  // added.
  const unsigned __int128 ticks = static_cast<unsigned __int128>(board_.clock().NowPs()) * kPmTimerHz / kPsPerSecond;
  return static_cast<uint32_t>((config_.pm_timer_start + static_cast<uint64_t>(ticks)) & 0xFFFFFF);
}

uint64_t Chip::TscNow() const {
  const uint64_t ps = board_.clock().NowPs();
  // Splits ps into whole ps_per_ periods plus a remainder, so the products stay within 64 bits: at
  // 2.4 GHz, 2500 ps gives 2*3 + 0 = 6 ticks.
  if (tsc_fits_) return ps / ps_per_ * tsc_per_ + ps % ps_per_ * tsc_per_ / ps_per_;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ps) * config_.tsc_hz / kPsPerSecond);
}

void Chip::MapPorts(std::unique_ptr<PortDevice> device) { ports_.push_back(std::move(device)); }

PortDevice* Chip::FindPort(uint16_t port, unsigned width, uint16_t* offset) {
  for (auto& device : ports_) {
    const std::optional<PortWindow> window = device->Window();
    // A device matches only when the whole access fits in its window, and a device with no window
    // is skipped; the first match in mapping order wins.
    if (window && port >= window->base && port + width <= static_cast<uint32_t>(window->base) + window->size) {
      *offset = static_cast<uint16_t>(port - window->base);
      return device.get();
    }
  }
  return nullptr;
}

uint32_t Chip::ReadPort(uint16_t port, unsigned width) {
  uint16_t offset = 0;
  PortDevice* device = FindPort(port, width, &offset);
  const uint32_t value = device != nullptr ? device->Read(offset, width) : FloatingPort(width);
  board_.Advance(kIoAccessPs);
  return value;
}

void Chip::WritePort(uint16_t port, unsigned width, uint32_t value) {
  // Port writes are traced before decoding, whether or not a device claims the port.
  board_.trace().Emit("io_write", {{"port", port}, {"width", width * 8}, {"value", value}});
  uint16_t offset = 0;
  if (PortDevice* device = FindPort(port, width, &offset)) device->Write(offset, width, value);
  board_.Advance(kIoAccessPs);
}

uint64_t Chip::ReadTsc() {
  const uint64_t value = TscNow();
  // The TSC is sampled before the read's own cost is added.
  board_.Advance(kTscReadPs);
  return value;
}

// A pause only spends simulated time, so spin loops reach their timer deadlines.
void Chip::Pause() { board_.Advance(kSpinPausePs); }

}  // namespace vboard
