// The seam between the virtual board and the code of a driver image: one
// executor per loaded image. Two executors exist: the host build loaded as a
// shared object (its code runs natively) and the shipped PE32+ file run on
// an emulated x86-64 processor. Everything above this seam (firmware model,
// chip, devices, trace, summary) is the same for both.
//
// Host code never calls image code directly: it calls CallImageCode, which
// finds the image owning the code and runs it there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vboard/host_backend/host_hardware.h"

namespace vboard {

enum class ImageBuild { Host, Efi };
const char* ImageBuildName(ImageBuild build);  // "host", "efi"

// What to load: an image by name, which build, and the file (a .vbimage for
// the host build, a .efi for the shipped one).
struct ImageSource {
  std::string name;
  ImageBuild build = ImageBuild::Host;
  std::string file;
};

// Where a code address lies in an image: for traces and fault reports.
struct CodeLocation {
  std::string image;
  uint64_t offset = 0;
  std::string function;  // from the image's linker map; empty when unknown
};

class ImageExecutor {
 public:
  virtual ~ImageExecutor();
  ImageExecutor(const ImageExecutor&) = delete;
  ImageExecutor& operator=(const ImageExecutor&) = delete;

  const ImageSource& source() const { return source_; }
  const std::string& name() const { return source_.name; }
  const std::string& sha256() const { return sha256_; }
  const void* entry() const { return entry_; }

  // True when the image's code runs on this processor: callers then call it
  // directly, with its own function type.
  virtual bool native() const = 0;
  virtual bool OwnsAddress(const void* address) const = 0;
  // Image-relative offset of an address the image owns.
  virtual uint64_t OffsetOf(const void* address) const = 0;
  virtual std::string FunctionAt(uint64_t offset) const { (void)offset; return ""; }
  // Runs the image's function at code with the given argument words in the
  // Microsoft x64 convention (the firmware's); returns RAX. Only for
  // executors that are not native.
  virtual uint64_t Call(const void* code, std::span<const uint64_t> args) = 0;

 protected:
  explicit ImageExecutor(ImageSource source);
  void SetEntry(const void* entry) { entry_ = entry; }

 private:
  ImageSource source_;
  const void* entry_ = nullptr;
  std::string sha256_;
};

// Loads an image with the executor its build asks for. Throws
// std::runtime_error naming the file and the reason when it cannot be run.
std::unique_ptr<ImageExecutor> LoadImageExecutor(const ImageSource& source, const HostHardware* hardware);

// The loaded image whose memory holds the address, or null (code linked
// into the host program).
ImageExecutor* ExecutorOwning(const void* address);
// Its name, or "" when no image owns the address.
std::string ImageOwningCode(const void* code);
std::optional<CodeLocation> LocateCode(const void* code);

// Why an emulated image stopped the run (outcome "image fault"): the image,
// where its processor was, and what it did. The executor records it on the
// board and halts the board.
struct ImageFaultReport {
  CodeLocation where;
  std::string what;
};

// Where the image files are: $VBOARD_IMAGE_DIR, else the running program's
// directory (the host builds, <name>.vbimage).
std::string DefaultImageDir();
// Where the shipped images are: $VBOARD_EFI_DIR, else efi/ beside the
// program's directory (<name>.efi and its linker map <name>.map).
std::string DefaultEfiDir();

namespace executor_detail {
template <typename T>
uint64_t ToWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uint64_t>(value);
  }
}
template <typename R>
R FromWord(uint64_t word) {
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(word));
  } else {
    return static_cast<R>(word);
  }
}
}  // namespace executor_detail

// Calls image code from host code: natively for the host build, on the
// emulated processor for the shipped one (nested when the image's own
// service call led here). Code no image owns is host code, called directly.
template <typename Fn, typename... Args>
auto CallImageCode(Fn fn, Args... args) -> decltype(fn(args...)) {
  using R = decltype(fn(args...));
  ImageExecutor* executor = ExecutorOwning(reinterpret_cast<const void*>(fn));
  if (executor == nullptr || executor->native()) return fn(args...);
  const uint64_t words[] = {executor_detail::ToWord(args)..., 0};
  const uint64_t result =
      executor->Call(reinterpret_cast<const void*>(fn), std::span<const uint64_t>(words, sizeof...(Args)));
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    return executor_detail::FromWord<R>(result);
  }
}

}  // namespace vboard
