/*
 * Performs one sideband register read or write through three configuration registers. The
 * register's high bits go to the extended-address register and its low eight bits go into the
 * control word.
 */
#include "hw/message_bus/sideband_access.h"

#include "hw/register_access.h"

namespace {
constexpr UINT32 kExtendedAddressMask = 0xFFFFFF00;
}  // namespace

// The control write starts the operation, so it always comes last.
UINT32 SidebandRead(UINT8 Port, UINT32 Register) {
  // For register 0x10E, 0x100 goes into the extended-address register and 0x0E into the control
  // word.
  WriteMmio32(kSidebandExtendedAddressRegister, Register & kExtendedAddressMask);
  WriteMmio32(kSidebandControlRegister, SidebandControlWord(kSidebandOpcodeRead, Port, Register));
  return ReadMmio32(kSidebandDataRegister);
}

VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value) {
  WriteMmio32(kSidebandExtendedAddressRegister, Register & kExtendedAddressMask);
  WriteMmio32(kSidebandDataRegister, Value);
  WriteMmio32(kSidebandControlRegister, SidebandControlWord(kSidebandOpcodeWrite, Port, Register));
}
