// Loads a host build of a driver image as its own shared object, so each
// image keeps its own module state, as separate images do in firmware. The
// object is a copy named after the image (vboard-image-XXXXXX/<name>.vbimage
// in the temporary folder) that lives as long as the LoadedImage, so a
// debugger can read it at any time of the run (docs/debugging.md).
#pragma once

#include <memory>
#include <string>

#include "efi/efi_system_table.h"
#include "vboard/host_backend/host_hardware.h"

namespace vboard {

class LoadedImage {
 public:
  // Throws std::runtime_error when the image cannot be loaded.
  LoadedImage(const std::string& image_dir, const std::string& name, const HostHardware* hardware);
  ~LoadedImage();
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  const std::string& name() const { return name_; }
  EFI_IMAGE_ENTRY_POINT entry() const { return entry_; }
  const void* base() const { return base_; }
  // The loaded copy's path, while the image is loaded.
  const std::string& path() const { return copy_path_; }

 private:
  void RemoveCopy();

  std::string name_;
  std::string copy_folder_;
  std::string copy_path_;
  void* handle_ = nullptr;
  void* base_ = nullptr;  // where the object is mapped
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
};

// The name of the loaded image whose code holds the address, or "" when none
// does (code linked into the host program).
std::string ImageOwningCode(const void* code);

// Where the image files are: $VBOARD_IMAGE_DIR, else the running program's directory.
std::string DefaultImageDir();

}  // namespace vboard
