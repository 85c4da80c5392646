// Places a PE32+ image in host memory the way firmware's loader does: the
// headers and sections at their RVAs in page-aligned memory, the base
// relocations applied for wherever it landed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard {

struct PlacedSection {
  std::string name;
  uint64_t offset = 0;  // RVA, page aligned
  uint64_t size = 0;    // rounded up to whole pages
  uint64_t code_bytes = 0;  // for executable sections: the bytes that hold code
  bool readable = false, writable = false, executable = false;
};

class PlacedImage {
 public:
  // Throws std::runtime_error naming the file and what is wrong with it.
  PlacedImage(std::span<const uint8_t> file, const std::string& path);
  ~PlacedImage();
  PlacedImage(const PlacedImage&) = delete;
  PlacedImage& operator=(const PlacedImage&) = delete;

  uint8_t* base() const { return base_; }
  uint64_t size() const { return size_; }
  uint64_t entry_offset() const { return entry_offset_; }
  const std::vector<PlacedSection>& sections() const { return sections_; }

 private:
  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  uint64_t entry_offset_ = 0;
  std::vector<PlacedSection> sections_;
};

}  // namespace vboard
