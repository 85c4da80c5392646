// One emulated x86-64 processor (Unicorn) shared by the emulated images of a
// run. Host memory appears in it at the same addresses, so a pointer means
// the same to host and image code: the images' own pages and a stack are
// mapped when loaded, memory the firmware hands out (tables, pool, protocol
// interfaces) when an image first touches it. The chip's windows go to the
// board's hardware table, as do port I/O, the TSC and the pause hint.
//
// An image's call into a firmware service is a jump to host code, which the
// processor cannot fetch: the call stops there, the service runs natively
// with the call's arguments (Microsoft convention, as the firmware's EFIAPI
// functions are), and the image continues at its return address.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vboard/executor/image_executor.h"
#include "vboard/executor/pe_loader.h"

namespace vboard {

class EmulatedProcessor {
 public:
  // The program's emulated processor, created for the first emulated image.
  static std::shared_ptr<EmulatedProcessor> Acquire(const HostHardware* hardware);
  ~EmulatedProcessor();
  EmulatedProcessor(const EmulatedProcessor&) = delete;
  EmulatedProcessor& operator=(const EmulatedProcessor&) = delete;

  // Maps an image's pages with its sections' permissions, and answers the
  // rdtsc and pause at the given image offsets from the board.
  void MapImage(const PlacedImage& image, const std::vector<uint64_t>& tsc_reads,
                const std::vector<uint64_t>& pauses);
  void UnmapImage(const PlacedImage& image);

  // Runs code with args as an image's function is called; returns RAX.
  // A board halt raised under it propagates once the processor stopped; a
  // fault of the image halts the board with outcome image fault.
  uint64_t Call(uint64_t code, std::span<const uint64_t> args);

  // A mapping of the host process (/proc/self/maps).
  struct HostMapping {
    uint64_t begin = 0, end = 0;
    bool readable = false, writable = false, executable = false;
  };

  // The Unicorn version this build runs, "2.0.1".
  static std::string UnicornVersion();

 private:
  explicit EmulatedProcessor(const HostHardware* hardware);
  struct Hooks;
  friend struct Hooks;

  uint64_t Register(int reg) const;
  void SetRegister(int reg, uint64_t value);
  void RunHostService(uint64_t service);
  [[noreturn]] void Fault(uc_err error, uint64_t rip);
  bool MapHostPages(uint64_t address, uint64_t size, bool write);
  void UnmapOverlapping(uint64_t begin, uint64_t end);
  // Runs a hook's work, stopping the processor at once if it throws.
  template <typename Work>
  void Guarded(Work work);

  uc_engine* uc_ = nullptr;
  const HostHardware* hardware_;
  uint8_t* stack_region_ = nullptr;  // guard pages, then the stack
  uint64_t stack_bottom_ = 0, stack_top_ = 0;
  int depth_ = 0;              // image calls in progress
  bool stopping_ = false;      // a hook stopped the processor: no more accesses reach the board
  std::exception_ptr pending_;  // what stopped it, rethrown when the processor returns
  uint64_t last_unmapped_ = 0;  // the address of the last access that found no memory
  int last_interrupt_ = -1;
  std::vector<uc_hook> hooks_;
  int images_mapped_ = 0;
  std::vector<uint64_t> host_pages_;  // host pages shown to the processor in this run
  std::vector<HostMapping> host_mappings_;  // /proc/self/maps as last read
  enum class ReplacedInstruction { Tsc, Pause };
  std::map<uint64_t, ReplacedInstruction> replaced_;  // address -> what the cpuid there stands for
};

}  // namespace vboard
