// The host build of a driver image, loaded as its own shared object so each
// image keeps its own module state, as separate images do in firmware. Its
// code runs natively; its register primitives reach the board through the
// hardware table it is bound to.
#pragma once

#include "vboard/executor/image_executor.h"

namespace vboard {

class SharedObjectExecutor : public ImageExecutor {
 public:
  // Throws std::runtime_error when the image cannot be loaded.
  SharedObjectExecutor(const ImageSource& source, const HostHardware* hardware);
  ~SharedObjectExecutor() override;

  bool native() const override { return true; }
  bool OwnsAddress(const void* address) const override;
  uint64_t OffsetOf(const void* address) const override;
  uint64_t Call(const void* code, std::span<const uint64_t> args) override;
  // The loaded copy's path, while the image is loaded.
  const std::string& path() const { return copy_path_; }

 private:
  void RemoveCopy();

  std::string copy_folder_;
  std::string copy_path_;
  void* handle_ = nullptr;
  void* base_ = nullptr;  // where the object is mapped
};

}  // namespace vboard
