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

SharedObjectExecutor::SharedObjectExecutor(const ImageSource& source, const HostHardware* hardware)
    : ImageExecutor(source) {
  const std::string& file = source.file;
  // Each load maps its own copy of the file, so two loads never share state.
  // In the system's temporary folder (TMPDIR when set).
  std::string temp_path;
  try {
    temp_path = (std::filesystem::temp_directory_path() / "vboard-image-XXXXXX").string();
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("no temporary folder for a copy of " + file);
  }
  std::vector<char> temp_name(temp_path.begin(), temp_path.end());
  temp_name.push_back(0);
  char* temp = temp_name.data();
  const int fd = mkstemp(temp);
  if (fd < 0) throw std::runtime_error("cannot create a temporary copy of " + file + " in " + temp_path);
  close(fd);
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(temp, std::ios::binary);
    if (!in || !out) {
      unlink(temp);
      throw std::runtime_error("cannot read image " + file);
    }
    out << in.rdbuf();
  }
  handle_ = dlopen(temp, RTLD_NOW | RTLD_LOCAL);
  unlink(temp);
  if (handle_ == nullptr) throw std::runtime_error("cannot load image " + file + ": " + dlerror());
  auto bind = reinterpret_cast<VboardBindHardwareFn>(dlsym(handle_, "VboardBindHardware"));
  const void* entry = dlsym(handle_, "EfiDriverEntry");
  if (bind == nullptr || entry == nullptr) {
    dlclose(handle_);
    throw std::runtime_error("image " + file + " lacks its entry point or hardware binding");
  }
  bind(hardware);
  SetEntry(entry);
  base_ = MappedBase(entry);
}

SharedObjectExecutor::~SharedObjectExecutor() {
  if (handle_ != nullptr) dlclose(handle_);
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
