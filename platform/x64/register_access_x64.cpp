// Firmware backend of the register primitives: one volatile access each,
// fenced from its neighbours by compiler barriers only.
#include "hw/register_access.h"

namespace {
// An empty asm with a memory clobber stops the compiler from moving memory accesses across it. It
// emits no instruction and orders nothing in hardware.
inline void CompilerBarrier() { __asm__ __volatile__("" ::: "memory"); }
}  // namespace

// Barriers on both sides keep this volatile load in program order with the non-volatile memory
// accesses around it.
UINT8 ReadMmio8(UINTN Address) {
  CompilerBarrier();
  const UINT8 value = *reinterpret_cast<volatile const UINT8*>(Address);
  CompilerBarrier();
  return value;
}

UINT16 ReadMmio16(UINTN Address) {
  CompilerBarrier();
  const UINT16 value = *reinterpret_cast<volatile const UINT16*>(Address);
  CompilerBarrier();
  return value;
}

UINT16 WriteMmio16(UINTN Address, UINT16 Value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
  CompilerBarrier();
  return Value;
}

UINT32 ReadMmio32(UINTN Address) {
  CompilerBarrier();
  const UINT32 value = *reinterpret_cast<volatile const UINT32*>(Address);
  CompilerBarrier();
  return value;
}

UINT32 WriteMmio32(UINTN Address, UINT32 Value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
  CompilerBarrier();
  return Value;
}

// outb takes the value in AL, and the port either as an 8-bit immediate or in DX, as the Nd
// constraint allows.
VOID WritePort8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port) : "memory"); }

UINT32 ReadPort32(UINT16 Port) {
  UINT32 value;
  __asm__ __volatile__("inl %1, %0" : "=a"(value) : "Nd"(Port) : "memory");
  return value;
}

// rdtsc returns the counter split across EDX (high) and EAX (low). It is not serialising, so it
// may run ahead of earlier instructions.
UINT64 ReadTimeStampCounter() {
  UINT32 low, high;
  __asm__ __volatile__("rdtsc" : "=a"(low), "=d"(high));
  return (static_cast<UINT64>(high) << 32) | low;
}

// pause hints a spin-wait to the processor, and the memory clobber makes the caller's loop re-read
// memory on each turn.
VOID SpinPause() { __asm__ __volatile__("pause" ::: "memory"); }
