/*
 * Places a PE32+ file in an anonymous read-write mapping. The DOS and PE headers are checked, the
 * headers and each section are copied to their RVAs, and each section's permissions are recorded.
 * 64-bit base relocations are then applied for the distance between the mapping and the header's
 * ImageBase. Any failed check unmaps the region and throws with the path and a reason.
 */
#include "vboard/executor/pe_loader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "efi/pe_coff.h"

namespace vboard {
namespace {

constexpr uint64_t kLoaderPage = 4096;

uint64_t PageRound(uint64_t n) { return (n + kLoaderPage - 1) / kLoaderPage * kLoaderPage; }

}  // namespace

PlacedImage::PlacedImage(std::span<const uint8_t> file, const std::string& path) {
  // The constructor cannot finish once fail runs, so the destructor never runs for this object
  // either; fail therefore unmaps the region itself before throwing.
  auto fail = [this, &path](const std::string& why) {
    if (base_ != nullptr) munmap(base_, size_);
    base_ = nullptr;
    throw std::runtime_error("cannot load " + path + ": " + why);
  };
  auto read = [&file](uint64_t offset, void* out, uint64_t size) {
    // Ordered so no sum can overflow: the offset is tested against the file size before the length
    // is tested against what remains after it.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  };
  uint16_t dos = 0;
  uint32_t pe_offset = 0, signature = 0;
  CoffFileHeader coff{};
  Pe32PlusOptionalHeader optional{};
  if (!read(0, &dos, 2) || dos != kDosSignature || !read(0x3C, &pe_offset, 4) || !read(pe_offset, &signature, 4) ||
      signature != kPeSignature || !read(pe_offset + 4, &coff, sizeof(coff)) ||
      !read(pe_offset + 4 + sizeof(coff), &optional, sizeof(optional)) || optional.Magic != kPe32PlusMagic) {
    fail("not a PE32+ image");
  }
  if (coff.Machine != kMachineX64) fail("not an x64 image");
  if (optional.SizeOfImage == 0 || optional.SizeOfImage > (64u << 20)) fail("image size out of range");
  size_ = PageRound(optional.SizeOfImage);
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) fail("no memory for the image");
  base_ = static_cast<uint8_t*>(memory);
  if (optional.SizeOfHeaders > size_ || !read(0, base_, optional.SizeOfHeaders)) fail("headers out of range");
  // The headers become one read-only section at offset 0, rounded up to whole pages.
  sections_.push_back({"headers", 0, PageRound(optional.SizeOfHeaders), 0, true, false, false});
  const uint64_t table = pe_offset + 4 + sizeof(coff) + coff.SizeOfOptionalHeader;
  for (uint16_t i = 0; i < coff.NumberOfSections; ++i) {
    CoffSectionHeader section{};
    if (!read(table + i * sizeof(section), &section, sizeof(section))) fail("section table out of range");
    const uint64_t span = std::max(section.VirtualSize, section.SizeOfRawData);
    // The range check uses the larger of the virtual and raw sizes, while only the smaller is
    // copied; bytes past the copy keep the zeros of the anonymous mapping.
    if (section.VirtualAddress % kLoaderPage != 0 || section.VirtualAddress + span > size_) fail("section out of range");
    const uint64_t raw = std::min(section.VirtualSize, section.SizeOfRawData);
    if (!read(section.PointerToRawData, base_ + section.VirtualAddress, raw)) fail("section data out of range");
    PlacedSection placed;
    placed.name.assign(section.Name, strnlen(section.Name, sizeof(section.Name)));
    placed.offset = section.VirtualAddress;
    placed.size = PageRound(section.VirtualSize);
    placed.readable = (section.Characteristics & kSectionMemRead) != 0;
    placed.writable = (section.Characteristics & kSectionMemWrite) != 0;
    placed.executable = (section.Characteristics & kSectionMemExecute) != 0;
    placed.code_bytes = placed.executable ? raw : 0;
    sections_.push_back(placed);
  }
  const PeDataDirectoryEntry relocations = optional.DataDirectory[kDirBaseReloc];
  // Unsigned wraparound lets one addition serve either direction: a mapping below ImageBase gives
  // a huge delta that still sums to the right address.
  const uint64_t delta = reinterpret_cast<uintptr_t>(base_) - optional.ImageBase;
  for (uint64_t at = relocations.VirtualAddress; at < uint64_t{relocations.VirtualAddress} + relocations.Size;) {
    uint32_t block[2];
    if (at + 8 > size_) fail("relocation block out of range");
    std::memcpy(block, base_ + at, 8);
    // Each block holds a page RVA and the block's total size, its 8-byte head included, followed
    // by 2-byte entries; a size under 8 would leave at unchanged and the loop would never end.
    if (block[1] < 8 || at + block[1] > size_) fail("relocation block size out of range");
    for (uint64_t e = at + 8; e + 2 <= at + block[1]; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, base_ + e, 2);
      const uint16_t type = entry >> 12;
      // The top 4 bits are the type and the low 12 bits the offset within the block's page: entry
      // 0xA010 in the block for 0x2000 has type 0xA and patches 0x2010.
      const uint64_t where = uint64_t{block[0]} + (entry & 0xFFF);
      // Absolute entries are skipped; any other type except DIR64 is refused, as is a patch
      // reaching past the image.
      if (type == kBaseRelocationAbsolute) continue;
      if (type != kBaseRelocationDir64 || where + 8 > size_) fail("unsupported base relocation");
      uint64_t value;
      std::memcpy(&value, base_ + where, 8);
      value += delta;
      std::memcpy(base_ + where, &value, 8);
    }
    at += block[1];
  }
  if (optional.AddressOfEntryPoint >= size_) fail("entry point out of range");
  entry_offset_ = optional.AddressOfEntryPoint;
}

PlacedImage::~PlacedImage() {
  // The pages go, the addresses stay taken: code placed later never lands
  // where an unloaded image's code was, so the emulated processor's cache of
  // translated code can never run an old image's instructions.
  if (base_ != nullptr) {
    mmap(base_, size_, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
}

}  // namespace vboard
