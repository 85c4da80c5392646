#include "vboard/executor/code_check.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vboard {
namespace {

// Instructions the board answers itself although the CPU would treat them
// specially: port I/O and the TSC go to the chip, pause to the clock, and
// int3 is the linker's padding between functions (a fault if reached).
bool Honoured(unsigned id) {
  static constexpr unsigned kIds[] = {X86_INS_IN, X86_INS_OUT, X86_INS_RDTSC, X86_INS_PAUSE, X86_INS_INT3};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// System calls (no operating system here) and cpuid, which the board uses
// itself in place of rdtsc and pause (emulated_processor.cpp).
bool KeptByTheBoard(unsigned id) {
  static constexpr unsigned kIds[] = {X86_INS_SYSCALL, X86_INS_SYSENTER, X86_INS_SYSEXIT, X86_INS_SYSRET,
                                      X86_INS_CPUID};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Groups of instructions the board cannot honour, with the reason given.
struct RefusedGroup {
  uint8_t group;
  const char* reason;
};
constexpr RefusedGroup kRefusedGroups[] = {
    {X86_GRP_PRIVILEGE, "privileged instruction"}, {X86_GRP_INT, "software interrupt"},
    {X86_GRP_IRET, "interrupt return"},             {X86_GRP_VM, "virtualisation instruction"},
    {X86_GRP_SSE1, "vector registers"},             {X86_GRP_SSE2, "vector registers"},
    {X86_GRP_SSE3, "vector registers"},             {X86_GRP_SSE41, "vector registers"},
    {X86_GRP_SSE42, "vector registers"},            {X86_GRP_SSE4A, "vector registers"},
    {X86_GRP_SSSE3, "vector registers"},            {X86_GRP_AVX, "vector registers"},
    {X86_GRP_AVX2, "vector registers"},             {X86_GRP_AVX512, "vector registers"},
    {X86_GRP_MMX, "vector registers"},              {X86_GRP_3DNOW, "vector registers"},
    {X86_GRP_FPU, "x87 registers"},
};

// Register names of the vector and floating-point units.
bool VectorRegister(const char* name) {
  static constexpr const char* kPrefixes[] = {"xmm", "ymm", "zmm", "mm", "st", "fp", "mxcsr", "k0", "k1",
                                              "k2",  "k3",  "k4",  "k5", "k6", "k7"};
  if (name == nullptr) return false;
  for (const char* prefix : kPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

bool InChipWindow(uint64_t address) { return address >= kChipWindowBase && address < kChipWindowEnd; }

// Why the board refuses insn, or null.
const char* RefusalReason(csh handle, const cs_insn& insn) {
  if (Honoured(insn.id)) return nullptr;
  if (KeptByTheBoard(insn.id)) return "system call or cpuid";
  const cs_detail& detail = *insn.detail;
  for (uint8_t i = 0; i < detail.groups_count; ++i) {
    for (const RefusedGroup& refused : kRefusedGroups) {
      if (detail.groups[i] == refused.group) return refused.reason;
    }
  }
  cs_regs read, written;
  uint8_t read_count = 0, written_count = 0;
  if (cs_regs_access(handle, &insn, read, &read_count, written, &written_count) == CS_ERR_OK) {
    for (uint8_t i = 0; i < read_count; ++i) {
      if (VectorRegister(cs_reg_name(handle, read[i]))) return "vector registers";
    }
    for (uint8_t i = 0; i < written_count; ++i) {
      if (VectorRegister(cs_reg_name(handle, written[i]))) return "vector registers";
    }
  }
  for (uint8_t i = 0; i < detail.x86.op_count; ++i) {
    const cs_x86_op& op = detail.x86.operands[i];
    if (op.type != X86_OP_MEM || op.mem.base != X86_REG_INVALID || op.mem.index != X86_REG_INVALID) continue;
    // An absolute address: the processor sign-extends a 32-bit one, so a
    // chip register named this way is never reached; either reading is refused.
    const uint64_t address = static_cast<uint64_t>(op.mem.disp);
    if (InChipWindow(address) || InChipWindow(address & 0xFFFFFFFF)) return "absolute address in the chip's windows";
  }
  return nullptr;
}

std::string Describe(const cs_insn& insn) {
  std::string text = insn.mnemonic;
  if (insn.op_str[0] != 0) text += std::string(" ") + insn.op_str;
  return text;
}

}  // namespace

std::vector<RefusedInstruction> CheckCode(std::span<const uint8_t> code, uint64_t section_offset, CodeFacts* facts) {
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) throw std::runtime_error("capstone cannot open");
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  std::vector<RefusedInstruction> refused;
  const uint8_t* bytes = code.data();
  size_t left = code.size();
  uint64_t address = section_offset;
  while (left > 0) {
    if (!cs_disasm_iter(handle, &bytes, &left, &address, insn)) {
      char text[32];
      std::snprintf(text, sizeof(text), "byte 0x%02x", *bytes);
      refused.push_back({address, text, "unknown instruction"});
      ++bytes;
      --left;
      ++address;
      continue;
    }
    if (insn->id == X86_INS_RDTSC) facts->tsc_reads.push_back(insn->address);
    if (insn->id == X86_INS_PAUSE) facts->pauses.push_back(insn->address);
    if (const char* reason = RefusalReason(handle, *insn)) refused.push_back({insn->address, Describe(*insn), reason});
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return refused;
}

std::string CapstoneVersion() {
  int major = 0, minor = 0;
  cs_version(&major, &minor);
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace vboard
