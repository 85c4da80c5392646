// The shipped PE32+ file of a driver image, run on the emulated x86-64
// processor (vboard/executor/emulated_processor.h): placed and relocated as
// firmware's loader does, its code checked before it runs, its functions
// named from the linker map beside it (<file without .efi>.map).
#pragma once

#include <memory>

#include "vboard/executor/image_executor.h"
#include "vboard/executor/linker_map.h"
#include "vboard/executor/pe_loader.h"

namespace vboard {

class EmulatedProcessor;

class EmulatedExecutor : public ImageExecutor {
 public:
  // Throws std::runtime_error when the file cannot be loaded, or names the
  // first instructions the board refuses and their offsets.
  EmulatedExecutor(const ImageSource& source, const HostHardware* hardware);
  ~EmulatedExecutor() override;

  bool native() const override { return false; }
  bool OwnsAddress(const void* address) const override;
  uint64_t OffsetOf(const void* address) const override;
  std::string FunctionAt(uint64_t offset) const override { return map_.FunctionAt(offset); }
  uint64_t Call(const void* code, std::span<const uint64_t> args) override;

 private:
  std::unique_ptr<PlacedImage> image_;
  LinkerMap map_;
  std::shared_ptr<EmulatedProcessor> processor_;
};

// "unicorn 2.0.1, capstone 4.0": what the emulated images run on.
std::string EmulatorVersions();
// Empty when the linked libraries are the versions the board is tested
// with (Unicorn 2.0.x, capstone 4.0.x), else what differs.
std::string CheckEmulatorVersions();

}  // namespace vboard
