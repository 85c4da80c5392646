#include "battery_gate/i2c_bus_device_path.h"

#include "battery_gate/ascii_string.h"
#include "efi/efi_guids.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {

constexpr UINT16 kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN kExpandedAcpiFixedSize = kExpandedAcpiStringsOffset;

BOOLEAN IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return ReadUnaligned16(Node->Length); }

UINT32 ReadUnaligned32(const UINT8* Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) | (static_cast<UINT32>(Bytes[2]) << 16) |
         (static_cast<UINT32>(Bytes[3]) << 24);
}

// The last node before the end node (the end node itself for a path that
// begins with it), or null for a malformed path.
EFI_DEVICE_PATH_PROTOCOL* LastNodeBeforeEnd(EFI_DEVICE_PATH_PROTOCOL* Path) {
  EFI_DEVICE_PATH_PROTOCOL* last = Path;
  EFI_DEVICE_PATH_PROTOCOL* node = Path;
  // Every step moves on by at least a header, so the walk ends at the end node.
  while (!IsEndNode(node)) {
    const UINT16 length = NodeLength(node);
    if (length < kNodeHeaderSize) {
      return nullptr;
    }
    last = node;
    node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(node) + length);
  }
  return last;
}

// Offset of the byte after the NUL of the string at Offset, or 0 when the
// string does not end within Length bytes of the node.
UINTN SkipString(const UINT8* Node, UINTN Offset, UINTN Length) {
  for (UINTN i = Offset; i < Length; ++i) {
    if (Node[i] == '\0') {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL* GetHandleDevicePath(EFI_HANDLE Handle) {
  VOID* path = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Handle, &kEfiDevicePathProtocolGuid, &path))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

EFI_DEVICE_PATH_PROTOCOL* MatchI2cBusDevicePath(EFI_HANDLE Handle, UINT32 Cid, const CHAR8* Name) {
  EFI_DEVICE_PATH_PROTOCOL* path = GetHandleDevicePath(Handle);
  if (path == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL* node = LastNodeBeforeEnd(path);
  if (node == nullptr || node->Type != ACPI_DEVICE_PATH || node->SubType != ACPI_EXTENDED_DP) {
    return nullptr;
  }
  const UINTN length = NodeLength(node);
  const UINT8* bytes = reinterpret_cast<const UINT8*>(node);
  if (length < kExpandedAcpiFixedSize || ReadUnaligned32(bytes + kExpandedAcpiCidOffset) != Cid) {
    return nullptr;
  }
  if (Cid != 0) {
    return node;
  }
  if (Name == nullptr) {
    return nullptr;
  }
  // HIDSTR, UIDSTR, then CIDSTR; each must end inside the node.
  const UINTN uid_string = SkipString(bytes, kExpandedAcpiFixedSize, length);
  const UINTN cid_string = uid_string == 0 ? 0 : SkipString(bytes, uid_string, length);
  if (cid_string == 0 || SkipString(bytes, cid_string, length) == 0) {
    return nullptr;
  }
  if (CompareAsciiStrings(reinterpret_cast<const CHAR8*>(bytes + cid_string), Name) != 0) {
    return nullptr;
  }
  return node;
}
