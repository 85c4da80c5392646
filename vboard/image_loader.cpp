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

// Each load maps its own copy of the file, so two loads never share state.
// The copy keeps the image's name, in a folder of its own in the system's
// temporary folder (TMPDIR when set), and stays there while the image is
// loaded: a debugger reads its symbols from it for the whole run.
LoadedImage::LoadedImage(const std::string& image_dir, const std::string& name, const HostHardware* hardware)
    : name_(name) {
  const std::string source = image_dir + "/" + name + ".vbimage";
  std::string folder_template;
  try {
    folder_template = (std::filesystem::temp_directory_path() / "vboard-image-XXXXXX").string();
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("no temporary folder for a copy of " + source);
  }
  std::vector<char> folder(folder_template.begin(), folder_template.end());
  folder.push_back(0);
  if (mkdtemp(folder.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder for a copy of " + source + " in " + folder_template);
  }
  copy_folder_ = folder.data();
  copy_path_ = copy_folder_ + "/" + name + ".vbimage";
  {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(copy_path_, std::ios::binary);
    if (!in || !out || !(out << in.rdbuf()) || !out.flush()) {
      RemoveCopy();
      throw std::runtime_error("cannot read image " + source);
    }
  }
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const std::string error = dlerror();
    RemoveCopy();
    throw std::runtime_error("cannot load image " + source + ": " + error);
  }
  auto bind = reinterpret_cast<VboardBindHardwareFn>(dlsym(handle_, "VboardBindHardware"));
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(handle_, "EfiDriverEntry"));
  if (bind == nullptr || entry_ == nullptr) {
    dlclose(handle_);
    RemoveCopy();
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
  RemoveCopy();
}

void LoadedImage::RemoveCopy() {
  std::error_code ignored;
  std::filesystem::remove_all(copy_folder_, ignored);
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
