/*
 * Keeps a list of every ImageExecutor alive, added by the base constructor and removed by its
 * destructor, so host code can ask which loaded image holds an address. ExecutorOwning asks each
 * one in the order they were created and takes the first whose OwnsAddress agrees. ImageOwningCode
 * and LocateCode turn that answer into a name or an image-relative location. LoadImageExecutor
 * picks the executor class from the source's build, and the two directory defaults prefer an
 * environment variable over the program's own directory.
 */
#include "vboard/executor/image_executor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "vboard/executor/emulated_executor.h"
#include "vboard/executor/sha256.h"
#include "vboard/executor/shared_object_executor.h"

namespace vboard {
namespace {

// The images loaded now, for telling whose code an address is.
std::vector<ImageExecutor*>& LiveImages() {
  static std::vector<ImageExecutor*> images;
  return images;
}

std::string ProgramDir() {
  char path[4096];
  // readlink writes no terminating zero, so one byte is held back for path[n] = 0; when it fails,
  // "." is used instead.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string exe(path);
  // "/opt/vb/bin/vboard" gives "/opt/vb/bin"; a path with no slash makes find_last_of return npos,
  // and substr then keeps the whole text.
  return exe.substr(0, exe.find_last_of('/'));
}

}  // namespace

const char* ImageBuildName(ImageBuild build) { return build == ImageBuild::Efi ? "efi" : "host"; }

ImageExecutor::ImageExecutor(ImageSource source)
    : source_(std::move(source)), sha256_(Sha256OfFile(source_.file)) {
  LiveImages().push_back(this);
}

ImageExecutor::~ImageExecutor() {
  auto& live = LiveImages();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

std::unique_ptr<ImageExecutor> LoadImageExecutor(const ImageSource& source, const HostHardware* hardware) {
  if (source.build == ImageBuild::Efi) return std::make_unique<EmulatedExecutor>(source, hardware);
  return std::make_unique<SharedObjectExecutor>(source, hardware);
}

ImageExecutor* ExecutorOwning(const void* address) {
  for (ImageExecutor* image : LiveImages()) {
    if (image->OwnsAddress(address)) return image;
  }
  return nullptr;
}

std::string ImageOwningCode(const void* code) {
  const ImageExecutor* image = ExecutorOwning(code);
  return image != nullptr ? image->name() : "";
}

std::optional<CodeLocation> LocateCode(const void* code) {
  const ImageExecutor* image = ExecutorOwning(code);
  if (image == nullptr) return std::nullopt;
  const uint64_t offset = image->OffsetOf(code);
  return CodeLocation{image->name(), offset, image->FunctionAt(offset)};
}

std::string DefaultImageDir() {
  if (const char* dir = std::getenv("VBOARD_IMAGE_DIR")) return dir;
  return ProgramDir();
}

std::string DefaultEfiDir() {
  if (const char* dir = std::getenv("VBOARD_EFI_DIR")) return dir;
  return ProgramDir() + "/../efi";
}

}  // namespace vboard
