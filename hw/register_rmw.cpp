/*
 * One read and one write of the same address, returning the value written; nothing holds the
 * address between the two accesses.
 */
#include "hw/register_access.h"

UINT32 OrMmio32(UINTN Address, UINT32 OrMask) { return WriteMmio32(Address, ReadMmio32(Address) | OrMask); }

UINT32 AndOrMmio32(UINTN Address, UINT32 AndMask, UINT32 OrMask) {
  return WriteMmio32(Address, (ReadMmio32(Address) & AndMask) | OrMask);
}
