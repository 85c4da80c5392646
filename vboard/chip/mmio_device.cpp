/*
 * Stores register contents byte by byte and assembles accesses little-endian. RegisterFile keeps
 * only written bytes in a map and answers every other byte with its reset byte; PciFunction keeps
 * a full 4 KiB array with offsets wrapping inside it. A PciFunction write stores the bytes first
 * and then calls its OnWrite hook, while Set32 and Set8 store without calling it.
 */
#include "vboard/chip/mmio_device.h"

namespace vboard {

uint64_t RegisterFile::Read(uint64_t offset, unsigned width) { return Value(offset, width); }

uint64_t RegisterFile::Value(uint64_t offset, unsigned width) const {
  uint64_t value = 0;
  // Little-endian: byte 0x34 at offset 0 and 0x12 at offset 1 read as 0x1234 with width 2.
  for (unsigned i = 0; i < width; ++i) {
    auto it = bytes_.find(offset + i);
    const uint8_t b = it == bytes_.end() ? reset_byte_ : it->second;
    value |= static_cast<uint64_t>(b) << (8 * i);
  }
  return value;
}

void RegisterFile::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t PciFunction::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  // Offsets wrap at 4 KiB: a 4-byte read at 0xFFE takes bytes 0xFFE, 0xFFF, 0x000 and 0x001.
  for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[(offset + i) & 0xFFF]) << (8 * i);
  return value;
}

void PciFunction::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; ++i) bytes_[(offset + i) & 0xFFF] = static_cast<uint8_t>(value >> (8 * i));
  // The hook runs after the bytes are stored, so it sees the new value and can overwrite it.
  OnWrite(offset, width, value);
}

uint32_t PciFunction::Get32(uint64_t offset) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes_[(offset + i) & 0xFFF]) << (8 * i);
  return value;
}

// No OnWrite here, which lets a hook call Set32 without recursing.
void PciFunction::Set32(uint64_t offset, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) bytes_[(offset + i) & 0xFFF] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace vboard
