// Host backend of the register primitives: every access goes to the virtual
// board bound to this image.
#include <stdio.h>
#include <stdlib.h>

#include "hw/register_access.h"
#include "vboard/host_backend/host_hardware.h"

namespace {
// Set by VboardBindHardware when the board loads this image; each loaded copy of the image holds
// its own.
const HostHardware* gHardware = nullptr;

// An access made before binding stops the process with a message instead of following a null
// table.
const HostHardware& Hardware() {
  if (gHardware == nullptr) {
    fprintf(stderr, "register access before a virtual board was bound\n");
    abort();
  }
  return *gHardware;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) void VboardBindHardware(const HostHardware* hardware) {
  gHardware = hardware;
}

// Widths are passed in bytes, and each read is narrowed to the primitive's return width.
UINT8 ReadMmio8(UINTN Address) { return static_cast<UINT8>(Hardware().ReadMmio(Address, 1)); }
UINT16 ReadMmio16(UINTN Address) { return static_cast<UINT16>(Hardware().ReadMmio(Address, 2)); }
// The write primitives hand back the value written.
UINT16 WriteMmio16(UINTN Address, UINT16 Value) {
  Hardware().WriteMmio(Address, 2, Value);
  return Value;
}
UINT32 ReadMmio32(UINTN Address) { return static_cast<UINT32>(Hardware().ReadMmio(Address, 4)); }
UINT32 WriteMmio32(UINTN Address, UINT32 Value) {
  Hardware().WriteMmio(Address, 4, Value);
  return Value;
}
VOID WritePort8(UINT16 Port, UINT8 Value) { Hardware().WritePort(Port, 1, Value); }
UINT32 ReadPort32(UINT16 Port) { return Hardware().ReadPort(Port, 4); }
UINT64 ReadTimeStampCounter() { return Hardware().ReadTsc(); }
VOID SpinPause() { Hardware().Pause(); }
