// Facts of a built PE32+ image read from its file, for the image tests and
// the bench: its size and how many base relocations it carries.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "efi/pe_coff.h"

namespace pe_facts {

struct PeImageFacts {
  size_t file_bytes = 0;
  // Entries of the base-relocation blocks that relocate something (the
  // padding entries of type 0 left out): one per absolute address in the
  // image, such as each function pointer in a constant table.
  size_t base_relocations = 0;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// nullopt for a file that is not a PE32+ image or whose relocation blocks
// run outside it.
inline std::optional<PeImageFacts> ReadPeImageFacts(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  auto read = [&bytes](size_t offset, void* out, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
  uint32_t pe_offset = 0;
  CoffFileHeader coff{};
  Pe32PlusOptionalHeader optional{};
  if (!read(0x3C, &pe_offset, 4) || !read(pe_offset + 4, &coff, sizeof(coff)) ||
      !read(pe_offset + 4 + sizeof(coff), &optional, sizeof(optional)) || optional.Magic != kPe32PlusMagic) {
    return std::nullopt;
  }
  PeImageFacts facts;
  facts.file_bytes = bytes.size();
  const PeDataDirectoryEntry relocs = optional.DataDirectory[kDirBaseReloc];
  if (relocs.Size == 0) return facts;
  // The directory's RVA to a file offset, through the section holding it.
  const size_t table = pe_offset + 4 + sizeof(coff) + coff.SizeOfOptionalHeader;
  std::optional<size_t> start;
  for (uint16_t i = 0; i < coff.NumberOfSections && !start; ++i) {
    CoffSectionHeader s{};
    if (!read(table + i * sizeof(s), &s, sizeof(s))) return std::nullopt;
    if (relocs.VirtualAddress >= s.VirtualAddress && relocs.VirtualAddress - s.VirtualAddress < s.SizeOfRawData) {
      start = s.PointerToRawData + (relocs.VirtualAddress - s.VirtualAddress);
    }
  }
  if (!start) return std::nullopt;
  for (size_t offset = 0; offset + 8 <= relocs.Size;) {
    uint32_t block_size = 0;
    if (!read(*start + offset + 4, &block_size, 4) || block_size < 8 || offset + block_size > relocs.Size) {
      return std::nullopt;
    }
    for (size_t entry = 8; entry + 2 <= block_size; entry += 2) {
      uint16_t value = 0;
      if (!read(*start + offset + entry, &value, 2)) return std::nullopt;
      if ((value >> 12) != 0) ++facts.base_relocations;
    }
    offset += block_size;
  }
  return facts;
}

}  // namespace pe_facts
