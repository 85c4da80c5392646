// Reads an image's code before the emulated processor runs it: refuses
// instructions the board cannot honour and finds those it answers itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard {

// The chip's register windows as the processor sees them: every memory
// access in [kChipWindowBase, kChipWindowEnd) goes to the chip.
constexpr uint64_t kChipWindowBase = 0x80000000;
constexpr uint64_t kChipWindowEnd = 0x100000000;

struct CodeFacts {
  std::vector<uint64_t> tsc_reads;  // offsets of rdtsc, answered from the simulated clock
  std::vector<uint64_t> pauses;     // offsets of pause, a step of the simulated clock
};

// One instruction the board refuses, with its image offset.
struct RefusedInstruction {
  uint64_t offset = 0;
  std::string text;    // "wrmsr", "movaps xmm0, xmmword ptr [rcx]"
  std::string reason;  // "privileged", "vector registers", ...
};

// code: one executable section's bytes, at image offset section_offset.
// Fills facts; returns what the board refuses (empty: the code may run).
std::vector<RefusedInstruction> CheckCode(std::span<const uint8_t> code, uint64_t section_offset, CodeFacts* facts);

// The capstone version this build is linked with, "4.0".
std::string CapstoneVersion();

}  // namespace vboard
