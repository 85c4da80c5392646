#include "vboard/executor/emulated_processor.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "efi/efi_types.h"
#include "vboard/board/board.h"
#include "vboard/executor/code_check.h"

namespace vboard {
namespace {

constexpr uint64_t kHostPage = 4096;
constexpr uint64_t kStackBytes = 256 * 1024;
constexpr uint64_t kGuardBytes = 16 * 1024;
// Where an image's function returns to when host code called it: an
// address below every mapping, where the processor stops.
constexpr uint64_t kReturnToHost = 0x1000;
// Words read from the stack for a firmware service: four in registers, the
// rest above the shadow space; more than any service takes.
constexpr int kServiceStackArgs = 6;

// One processor for the program's life: starting one costs more than a
// short run on it.
std::shared_ptr<EmulatedProcessor>& CurrentProcessor() {
  static std::shared_ptr<EmulatedProcessor> processor;
  return processor;
}

// True when address is code of the host program itself (where the
// firmware's service functions are), not of a library.
bool InHostProgram(uint64_t address) {
  static const void* program_base = [] {
    Dl_info self{};
    dladdr(reinterpret_cast<const void*>(&InHostProgram), &self);
    return self.dli_fbase;
  }();
  Dl_info info{};
  return dladdr(reinterpret_cast<const void*>(address), &info) != 0 && info.dli_fbase == program_base;
}

std::vector<EmulatedProcessor::HostMapping> ReadHostMappings() {
  std::vector<EmulatedProcessor::HostMapping> mappings;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EmulatedProcessor::HostMapping m;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &m.begin, &m.end, perms) != 3) continue;
    m.readable = perms[0] == 'r';
    m.writable = perms[1] == 'w';
    m.executable = perms[2] == 'x';
    mappings.push_back(m);
  }
  return mappings;
}

const EmulatedProcessor::HostMapping* Holding(const std::vector<EmulatedProcessor::HostMapping>& mappings,
                                              uint64_t address) {
  for (const EmulatedProcessor::HostMapping& m : mappings) {
    if (address >= m.begin && address < m.end) return &m;
  }
  return nullptr;
}

uint64_t MaskTo(unsigned width, uint64_t value) { return width >= 8 ? value : value & ((1ULL << (8 * width)) - 1); }

}  // namespace

// Unicorn's callbacks, as static functions with the processor as user data.
struct EmulatedProcessor::Hooks {
  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    uint64_t value = MaskTo(size, ~0ULL);
    self->Guarded([&] { value = self->hardware_->ReadMmio(kChipWindowBase + offset, size); });
    return value;
  }
  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    self->Guarded([&] { self->hardware_->WriteMmio(kChipWindowBase + offset, size, MaskTo(size, value)); });
  }
  static uint32_t PortIn(uc_engine*, uint32_t port, int size, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    uint32_t value = static_cast<uint32_t>(MaskTo(static_cast<unsigned>(size), ~0ULL));
    self->Guarded([&] { value = self->hardware_->ReadPort(static_cast<uint16_t>(port), static_cast<unsigned>(size)); });
    return value;
  }
  static void PortOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    self->Guarded([&] {
      self->hardware_->WritePort(static_cast<uint16_t>(port), static_cast<unsigned>(size),
                                 static_cast<uint32_t>(MaskTo(static_cast<unsigned>(size), value)));
    });
  }
  // The board's stand-in for rdtsc and pause (see MapImage): the processor
  // calls this with RIP at the instruction, which tells which of the two it
  // replaced, and continues after it.
  static int Replaced(uc_engine*, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    const uint64_t rip = self->Register(UC_X86_REG_RIP);
    self->Guarded([&] {
      const auto it = self->replaced_.find(rip);
      if (it == self->replaced_.end()) {
        throw std::logic_error("cpuid at an address the board did not place it");
      }
      if (it->second == ReplacedInstruction::Pause) {
        self->hardware_->Pause();
        return;
      }
      const uint64_t tsc = self->hardware_->ReadTsc();
      const uint64_t halves[2] = {tsc & 0xFFFFFFFF, tsc >> 32};
      int registers[2] = {UC_X86_REG_RAX, UC_X86_REG_RDX};
      const void* values[2] = {&halves[0], &halves[1]};
      uc_reg_write_batch(self->uc_, registers, const_cast<void* const*>(values), 2);
    });
    return 1;  // the cpuid itself is not run
  }
  static bool Unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    self->last_unmapped_ = address;
    if (self->stopping_) return false;
    return self->MapHostPages(address, static_cast<uint64_t>(size > 0 ? size : 1), type == UC_MEM_WRITE_UNMAPPED);
  }
  static void Interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* self = static_cast<EmulatedProcessor*>(user);
    self->last_interrupt_ = static_cast<int>(number);
    uc_emu_stop(uc);
  }
};

template <typename Work>
void EmulatedProcessor::Guarded(Work work) {
  // After a stop nothing more reaches the board: the rest of the translated
  // block still runs, but its accesses go nowhere.
  if (stopping_) return;
  try {
    work();
  } catch (...) {
    pending_ = std::current_exception();
    stopping_ = true;
    uc_emu_stop(uc_);
  }
}

std::shared_ptr<EmulatedProcessor> EmulatedProcessor::Acquire(const HostHardware* hardware) {
  std::shared_ptr<EmulatedProcessor>& processor = CurrentProcessor();
  if (!processor) processor.reset(new EmulatedProcessor(hardware));
  processor->hardware_ = hardware;
  return processor;
}

std::string EmulatedProcessor::UnicornVersion() {
  unsigned major = 0, minor = 0;
  const unsigned combined = uc_version(&major, &minor);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string((combined >> 8) & 0xFF);
}

EmulatedProcessor::EmulatedProcessor(const HostHardware* hardware) : hardware_(hardware) {
  if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc_) != UC_ERR_OK) throw std::runtime_error("cannot start the emulated processor");
  void* stack = mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) {
    uc_close(uc_);
    throw std::runtime_error("no memory for the emulated processor's stack");
  }
  stack_region_ = static_cast<uint8_t*>(stack);
  // The guard pages stay inaccessible to the host too, so no later mapping
  // of host memory hands them to the processor: an overrun is a fault.
  mprotect(stack_region_, kGuardBytes, PROT_NONE);
  stack_bottom_ = reinterpret_cast<uintptr_t>(stack_region_) + kGuardBytes;
  stack_top_ = stack_bottom_ + kStackBytes;
  uc_err error = uc_mem_map_ptr(uc_, stack_bottom_, kStackBytes, UC_PROT_READ | UC_PROT_WRITE,
                                reinterpret_cast<void*>(stack_bottom_));
  if (error == UC_ERR_OK) {
    error = uc_mmio_map(uc_, kChipWindowBase, kChipWindowEnd - kChipWindowBase, &Hooks::MmioRead, this,
                        &Hooks::MmioWrite, this);
  }
  uc_hook hook;
  if (error == UC_ERR_OK) {
    error = uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
                        reinterpret_cast<void*>(&Hooks::Unmapped), this, 1, 0);
    hooks_.push_back(hook);
  }
  if (error == UC_ERR_OK) {
    error = uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::PortIn), this, 1, 0, UC_X86_INS_IN);
    hooks_.push_back(hook);
  }
  if (error == UC_ERR_OK) {
    error = uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::PortOut), this, 1, 0, UC_X86_INS_OUT);
    hooks_.push_back(hook);
  }
  if (error == UC_ERR_OK) {
    error = uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::Replaced), this, 1, 0,
                        UC_X86_INS_CPUID);
    hooks_.push_back(hook);
  }
  if (error == UC_ERR_OK) {
    error = uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::Interrupt), this, 1, 0);
    hooks_.push_back(hook);
  }
  if (error != UC_ERR_OK) {
    uc_close(uc_);
    munmap(stack_region_, kGuardBytes + kStackBytes);
    throw std::runtime_error(std::string("cannot set up the emulated processor: ") + uc_strerror(error));
  }
}

EmulatedProcessor::~EmulatedProcessor() {
  uc_close(uc_);
  munmap(stack_region_, kGuardBytes + kStackBytes);
}

uint64_t EmulatedProcessor::Register(int reg) const {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void EmulatedProcessor::SetRegister(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

void EmulatedProcessor::UnmapOverlapping(uint64_t begin, uint64_t end) {
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc_, &regions, &count) != UC_ERR_OK) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t b = std::max(begin, regions[i].begin);
    const uint64_t e = std::min(end, regions[i].end + 1);
    if (b < e) uc_mem_unmap(uc_, b, e - b);
  }
  uc_free(regions);
}

void EmulatedProcessor::MapImage(const PlacedImage& image, const std::vector<uint64_t>& tsc_reads,
                                 const std::vector<uint64_t>& pauses) {
  const uint64_t base = reinterpret_cast<uintptr_t>(image.base());
  // Host memory the processor saw earlier at these addresses is gone.
  UnmapOverlapping(base, base + image.size());
  ++images_mapped_;
  host_mappings_.clear();
  for (const PlacedSection& section : image.sections()) {
    uint32_t prot = 0;
    if (section.readable) prot |= UC_PROT_READ;
    if (section.writable) prot |= UC_PROT_WRITE;
    if (section.executable) prot |= UC_PROT_EXEC | UC_PROT_READ;
    if (section.size == 0) continue;
    const uc_err error = uc_mem_map_ptr(uc_, base + section.offset, section.size, prot, image.base() + section.offset);
    if (error != UC_ERR_OK) {
      throw std::runtime_error("cannot map section " + section.name + ": " + uc_strerror(error));
    }
  }
  // This Unicorn cannot hook rdtsc, and a code hook that steps over an
  // instruction ends the translated block each time. Each rdtsc (0f 31) and
  // pause (f3 90) becomes cpuid (0f a2), whose hook runs inside the block
  // with RIP at the instruction; the code check refuses images with a cpuid
  // of their own.
  for (uint64_t offset : tsc_reads) {
    std::memcpy(image.base() + offset, "\x0f\xa2", 2);
    replaced_[base + offset] = ReplacedInstruction::Tsc;
  }
  for (uint64_t offset : pauses) {
    std::memcpy(image.base() + offset, "\x0f\xa2", 2);
    replaced_[base + offset] = ReplacedInstruction::Pause;
  }
}

void EmulatedProcessor::UnmapImage(const PlacedImage& image) {
  const uint64_t base = reinterpret_cast<uintptr_t>(image.base());
  replaced_.erase(replaced_.lower_bound(base), replaced_.lower_bound(base + image.size()));
  UnmapOverlapping(base, base + image.size());
  // With the last image of a run gone, so is the host memory it was shown:
  // the next run finds its own.
  if (--images_mapped_ == 0) {
    for (uint64_t page : host_pages_) uc_mem_unmap(uc_, page, kHostPage);
    host_pages_.clear();
  }
}

bool EmulatedProcessor::MapHostPages(uint64_t address, uint64_t size, bool write) {
  const uint64_t first = address & ~(kHostPage - 1);
  const uint64_t last = (address + size - 1) & ~(kHostPage - 1);
  for (uint64_t page = first; page <= last; page += kHostPage) {
    // The host's mappings as last read; read again for an address they miss.
    const EmulatedProcessor::HostMapping* host = Holding(host_mappings_, page);
    if (host == nullptr) {
      host_mappings_ = ReadHostMappings();
      host = Holding(host_mappings_, page);
    }
    // Host code is never data to an image, and a page the host cannot read
    // (the stack's guard) is a fault.
    if (host == nullptr || !host->readable || host->executable || (write && !host->writable)) return false;
    const uint32_t prot = UC_PROT_READ | (host->writable ? UC_PROT_WRITE : 0);
    const uc_err error = uc_mem_map_ptr(uc_, page, kHostPage, prot, reinterpret_cast<void*>(page));
    // UC_ERR_MAP: this page is mapped already, the access's other one was not.
    if (error == UC_ERR_OK) host_pages_.push_back(page);
    if (error != UC_ERR_OK && error != UC_ERR_MAP) return false;
  }
  return true;
}

uint64_t EmulatedProcessor::Call(uint64_t code, std::span<const uint64_t> args) {
  if (depth_ == 0) {
    stopping_ = false;
    pending_ = nullptr;
  }
  // The caller's registers (an image paused in a service or a hook) are
  // restored when this call returns.
  uc_context* saved = nullptr;
  if (depth_ > 0) {
    uc_context_alloc(uc_, &saved);
    uc_context_save(uc_, saved);
  }
  struct Restore {
    EmulatedProcessor* self;
    uc_context* saved;
    ~Restore() {
      --self->depth_;
      if (saved != nullptr) {
        uc_context_restore(self->uc_, saved);
        uc_context_free(saved);
      }
    }
  } restore{this, saved};
  ++depth_;

  // Below the caller's frame: the stack arguments, the shadow space, the
  // return address; RSP+8 16-byte aligned at entry.
  uint64_t rsp = depth_ == 1 ? stack_top_ - 256 : Register(UC_X86_REG_RSP) - 256;
  const size_t stack_args = args.size() > 4 ? args.size() - 4 : 0;
  rsp -= 8 * stack_args + 32;
  rsp &= ~uint64_t{15};
  rsp -= 8;
  if (rsp < stack_bottom_ + 1024) {
    throw std::runtime_error("the emulated processor's stack is full");
  }
  uc_mem_write(uc_, rsp, &kReturnToHost, 8);
  for (size_t i = 0; i < stack_args; ++i) uc_mem_write(uc_, rsp + 0x28 + 8 * i, &args[4 + i], 8);
  static constexpr int kArgRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) SetRegister(kArgRegisters[i], i < args.size() ? args[i] : 0);
  SetRegister(UC_X86_REG_RSP, rsp);

  uint64_t pc = code;
  for (;;) {
    last_interrupt_ = -1;
    const uc_err error = uc_emu_start(uc_, pc, kReturnToHost, 0, 0);
    if (pending_) {
      std::exception_ptr pending = pending_;
      pending_ = nullptr;
      std::rethrow_exception(pending);
    }
    const uint64_t rip = Register(UC_X86_REG_RIP);
    if (error == UC_ERR_OK && rip == kReturnToHost) break;
    if (error == UC_ERR_FETCH_UNMAPPED && InHostProgram(rip)) {
      RunHostService(rip);
      pc = Register(UC_X86_REG_RIP);
      continue;
    }
    Fault(error, rip);
  }
  return Register(UC_X86_REG_RAX);
}

void EmulatedProcessor::RunHostService(uint64_t service) {
  const uint64_t rsp = Register(UC_X86_REG_RSP);
  uint64_t return_address = 0;
  uc_mem_read(uc_, rsp, &return_address, 8);
  uint64_t stacked[kServiceStackArgs] = {};
  for (int i = 0; i < kServiceStackArgs; ++i) {
    if (rsp + 0x28 + 8 * i + 8 <= stack_top_) uc_mem_read(uc_, rsp + 0x28 + 8 * i, &stacked[i], 8);
  }
  const uint64_t a0 = Register(UC_X86_REG_RCX), a1 = Register(UC_X86_REG_RDX);
  const uint64_t a2 = Register(UC_X86_REG_R8), a3 = Register(UC_X86_REG_R9);
  // The service may call back into an image, which moves this processor's
  // registers; the image continues from where it called.
  uc_context* saved = nullptr;
  uc_context_alloc(uc_, &saved);
  uc_context_save(uc_, saved);
  struct Free {
    uc_context* context;
    ~Free() { uc_context_free(context); }
  } free_saved{saved};
  using Service = uint64_t EFIAPI (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t, uint64_t, uint64_t);
  const uint64_t result = reinterpret_cast<Service>(service)(a0, a1, a2, a3, stacked[0], stacked[1], stacked[2],
                                                             stacked[3], stacked[4], stacked[5]);
  uc_context_restore(uc_, saved);
  SetRegister(UC_X86_REG_RAX, result);
  SetRegister(UC_X86_REG_RSP, rsp + 8);
  SetRegister(UC_X86_REG_RIP, return_address);
}

void EmulatedProcessor::Fault(uc_err error, uint64_t rip) {
  ImageFaultReport report;
  if (std::optional<CodeLocation> where = LocateCode(reinterpret_cast<const void*>(rip))) {
    report.where = *where;
  } else {
    char text[64];
    std::snprintf(text, sizeof(text), "0x%" PRIx64, rip);
    report.where.image = "(outside every image)";
    report.where.function = text;
  }
  char what[160];
  const uint64_t guard_begin = stack_bottom_ - kGuardBytes;
  if ((error == UC_ERR_WRITE_UNMAPPED || error == UC_ERR_READ_UNMAPPED) && last_unmapped_ >= guard_begin &&
      last_unmapped_ < stack_bottom_) {
    std::snprintf(what, sizeof(what), "stack overrun (access at 0x%" PRIx64 ")", last_unmapped_);
  } else if (error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) {
    std::snprintf(what, sizeof(what), "%s unmapped memory at 0x%" PRIx64,
                  error == UC_ERR_READ_UNMAPPED ? "read of" : "write to", last_unmapped_);
  } else if (error == UC_ERR_FETCH_UNMAPPED) {
    std::snprintf(what, sizeof(what), "jump to unmapped memory at 0x%" PRIx64, rip);
  } else if (last_interrupt_ >= 0) {
    std::snprintf(what, sizeof(what), "processor exception %d", last_interrupt_);
  } else {
    std::snprintf(what, sizeof(what), "%s", uc_strerror(error));
  }
  report.what = what;
  Board::Current().NoteImageFault(report);
  Board::Current().Halt(Outcome::ImageFault);
}

}  // namespace vboard
