#include "vboard/image_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vboard {
namespace {

// The images loaded now, for telling whose code a notification function is.
std::vector<const LoadedImage*>& LiveImages() {
  static std::vector<const LoadedImage*> images;
  return images;
}

void* MappedBase(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

std::string DefaultImageDir() {
  if (const char* dir = std::getenv("VBOARD_IMAGE_DIR")) return dir;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string exe(path);
  return exe.substr(0, exe.find_last_of('/'));
}

LoadedImage::LoadedImage(const std::string& image_dir, const std::string& name, const HostHardware* hardware)
    : name_(name) {
  const std::string source = image_dir + "/" + name + ".vbimage";
  // Each load maps its own copy of the file, so two loads never share state.
  // In the system's temporary folder (TMPDIR when set).
  std::string temp_path;
  try {
    temp_path = (std::filesystem::temp_directory_path() / "vboard-image-XXXXXX").string();
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("no temporary folder for a copy of " + source);
  }
  std::vector<char> temp_name(temp_path.begin(), temp_path.end());
  temp_name.push_back(0);
  char* temp = temp_name.data();
  const int fd = mkstemp(temp);
  if (fd < 0) throw std::runtime_error("cannot create a temporary copy of " + source + " in " + temp_path);
  close(fd);
  {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(temp, std::ios::binary);
    if (!in || !out) {
      unlink(temp);
      throw std::runtime_error("cannot read image " + source);
    }
    out << in.rdbuf();
  }
  handle_ = dlopen(temp, RTLD_NOW | RTLD_LOCAL);
  unlink(temp);
  if (handle_ == nullptr) throw std::runtime_error("cannot load image " + source + ": " + dlerror());
  auto bind = reinterpret_cast<VboardBindHardwareFn>(dlsym(handle_, "VboardBindHardware"));
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(handle_, "EfiDriverEntry"));
  if (bind == nullptr || entry_ == nullptr) {
    dlclose(handle_);
    throw std::runtime_error("image " + source + " lacks its entry point or hardware binding");
  }
  bind(hardware);
  base_ = MappedBase(reinterpret_cast<const void*>(entry_));
  LiveImages().push_back(this);
}

LoadedImage::~LoadedImage() {
  auto& live = LiveImages();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (handle_ != nullptr) dlclose(handle_);
}

std::string ImageOwningCode(const void* code) {
  void* base = MappedBase(code);
  if (base == nullptr) return "";
  for (const LoadedImage* image : LiveImages()) {
    if (image->base() == base) return image->name();
  }
  return "";
}

}  // namespace vboard
