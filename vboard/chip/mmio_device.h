// A block of memory-mapped registers on the simulated chip.
#pragma once

#include <array>
#include <cstdint>
#include <map>

namespace vboard {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
};

// Registers that hold what is written; unwritten bytes read as their reset value.
class RegisterFile : public MmioDevice {
 public:
  explicit RegisterFile(uint8_t reset_byte = 0) : reset_byte_(reset_byte) {}
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Set32(uint64_t offset, uint32_t value) { Write(offset, 4, value); }
  uint32_t Get32(uint64_t offset) const { return static_cast<uint32_t>(Value(offset, 4)); }

 private:
  uint64_t Value(uint64_t offset, unsigned width) const;

  uint8_t reset_byte_;
  std::map<uint64_t, uint8_t> bytes_;
};

// One PCI function's 4 KiB configuration space. Absent functions are not
// registered and read as all ones.
class PciFunction : public MmioDevice {
 public:
  PciFunction() { bytes_.fill(0); }
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  uint32_t Get32(uint64_t offset) const;
  void Set32(uint64_t offset, uint32_t value);
  void Set8(uint64_t offset, uint8_t value) { bytes_[offset & 0xFFF] = value; }

 protected:
  // Called after a write has been stored.
  virtual void OnWrite(uint64_t, unsigned, uint64_t) {}
  std::array<uint8_t, 4096> bytes_;
};

}  // namespace vboard
