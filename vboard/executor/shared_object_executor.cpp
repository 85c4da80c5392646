#include "vboard/executor/shared_object_executor.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "vboard/executor/sha256.h"

namespace vboard {
namespace {

void* MappedBase(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

// Each load maps its own copy of the file, so two loads never share state.
// The copy keeps the image's name, in a folder of its own in the system's
// temporary folder (TMPDIR when set), and stays there while the image is
// loaded: a debugger reads its symbols from it for the whole run.
SharedObjectExecutor::SharedObjectExecutor(const ImageSource& source, const HostHardware* hardware)
    : ImageExecutor(source) {
  const std::string& file = source.file;
  std::string folder_template;
  try {
    folder_template = (std::filesystem::temp_directory_path() / "vboard-image-XXXXXX").string();
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("no temporary folder for a copy of " + file);
  }
  std::vector<char> folder(folder_template.begin(), folder_template.end());
  folder.push_back(0);
  if (mkdtemp(folder.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder for a copy of " + file + " in " + folder_template);
  }
  copy_folder_ = folder.data();
  copy_path_ = copy_folder_ + "/" + source.name + ".vbimage";
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(copy_path_, std::ios::binary);
    if (!in || !out || !(out << in.rdbuf()) || !out.flush()) {
      RemoveCopy();
      throw std::runtime_error("cannot read image " + file);
    }
  }
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const std::string error = dlerror();
    RemoveCopy();
    throw std::runtime_error("cannot load image " + file + ": " + error);
  }
  auto bind = reinterpret_cast<VboardBindHardwareFn>(dlsym(handle_, "VboardBindHardware"));
  const void* entry = dlsym(handle_, "EfiDriverEntry");
  if (bind == nullptr || entry == nullptr) {
    dlclose(handle_);
    RemoveCopy();
    throw std::runtime_error("image " + file + " lacks its entry point or hardware binding");
  }
  bind(hardware);
  SetEntry(entry);
  base_ = MappedBase(entry);
}

SharedObjectExecutor::~SharedObjectExecutor() {
  if (handle_ != nullptr) dlclose(handle_);
  RemoveCopy();
}

void SharedObjectExecutor::RemoveCopy() {
  std::error_code ignored;
  std::filesystem::remove_all(copy_folder_, ignored);
}

bool SharedObjectExecutor::OwnsAddress(const void* address) const {
  return base_ != nullptr && MappedBase(address) == base_;
}

uint64_t SharedObjectExecutor::OffsetOf(const void* address) const {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base_);
}

uint64_t SharedObjectExecutor::Call(const void*, std::span<const uint64_t>) {
  // Native code is called with its own function type (CallImageCode).
  std::fprintf(stderr, "a host-build image was called through the emulated processor's path\n");
  std::abort();
}

}  // namespace vboard
