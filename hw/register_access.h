// The only door to hardware. Each memory-mapped access is exactly one load
// or store of the stated width, kept in program order by compiler barriers;
// no hardware fence is used. Two backends exist: platform/x64 for firmware
// and the virtual board's for the host; the build links one of them.
#pragma once

#include "efi/efi_types.h"

UINT8 ReadMmio8(UINTN Address);
UINT16 ReadMmio16(UINTN Address);
UINT16 WriteMmio16(UINTN Address, UINT16 Value);
UINT32 ReadMmio32(UINTN Address);
UINT32 WriteMmio32(UINTN Address, UINT32 Value);
VOID WritePort8(UINT16 Port, UINT8 Value);
UINT32 ReadPort32(UINT16 Port);
UINT64 ReadTimeStampCounter();
VOID SpinPause();

// Read-modify-write helpers built on the single accesses above.
UINT32 OrMmio32(UINTN Address, UINT32 OrMask);
UINT32 AndOrMmio32(UINTN Address, UINT32 AndMask, UINT32 OrMask);
