/*
 * Builds a device path to a file on the drive that loaded a given image, loads and starts that
 * file through the boot services, and reports how far it got and whether it stayed loaded. It can
 * also search the firmware's loaded images for one whose file path names a given file.
 * LaunchImageFile reads the parent's loaded-image protocol for its DeviceHandle and has
 * FileDevicePath append a file-path node. It frees that buffer as soon as LoadImage returns. After
 * StartImage it asks for the loaded-image protocol on the new handle again to learn whether the
 * image is still loaded. FindLoadedImage matches names with PathNamesFile.
 */
#include "tests/e2e/standin/image_launch.h"

#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"
#include "shell/pool.h"

namespace {

// A bound on the nodes walked in a path the firmware gave.
constexpr UINTN kMaxPathNodes = 64;

// Sums the node lengths before the end-of-entire-path node, so the end node is not counted; a
// 12-byte PciRoot node followed by End gives 12. A node shorter than 4 bytes stops the walk with
// the bytes counted so far.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINT8* node = reinterpret_cast<const UINT8*>(Path);
  UINTN bytes = 0;
  for (;;) {
    const UINT16 length = ReadUnaligned16(node + 2);
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return bytes;
    if (length < 4) return bytes;
    bytes += length;
    node += length;
  }
}

// The device's path with a file-path node for "\FileName" appended.
EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(EFI_HANDLE Device, const CHAR16* FileName) {
  VOID* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(Device, &kEfiDevicePathProtocolGuid, &interface)) ||
      interface == nullptr) {
    return nullptr;
  }
  const UINTN deviceBytes = DevicePathBytes(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(interface));
  UINTN nameChars = 0;
  while (FileName[nameChars] != 0) ++nameChars;
  // For "App.efi" (7 characters): 4 header bytes + (7 + 2) * 2 = 22 bytes.
  const UINTN fileNodeBytes = 4 + (nameChars + 2) * sizeof(CHAR16);  // backslash, name, NUL
  // The last 4 bytes hold the end node written after the file node.
  UINT8* path = static_cast<UINT8*>(AllocateBuffer(deviceBytes + fileNodeBytes + 4));
  if (path == nullptr) return nullptr;

  const UINT8* device = static_cast<const UINT8*>(interface);
  // Copies the device path without its end node, so the file node follows the last real node.
  for (UINTN i = 0; i < deviceBytes; ++i) path[i] = device[i];
  UINT8* node = path + deviceBytes;
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_FILEPATH_DP;
  // The length goes in byte by byte, low byte first, since the node starts at whatever offset the
  // device path ends on.
  node[2] = static_cast<UINT8>(fileNodeBytes);
  node[3] = static_cast<UINT8>(fileNodeBytes >> 8);
  UINT8* text = node + 4;
  const auto putChar = [&text](CHAR16 c) {
    text[0] = static_cast<UINT8>(c);
    text[1] = static_cast<UINT8>(c >> 8);
    text += 2;
  };
  putChar(u'\\');
  for (UINTN i = 0; i < nameChars; ++i) putChar(FileName[i]);
  putChar(0);
  text[0] = END_DEVICE_PATH_TYPE;
  text[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  text[2] = 4;
  text[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

// Whether the device path has a file-path node naming FileName.
BOOLEAN PathNamesFile(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHAR16* FileName) {
  const UINT8* node = reinterpret_cast<const UINT8*>(Path);
  for (UINTN nodes = 0; node != nullptr && nodes < kMaxPathNodes; ++nodes) {
    const UINT16 length = ReadUnaligned16(node + 2);
    // An end node of any subtype, or a node shorter than its header, ends the search with no
    // match.
    if (node[0] == END_DEVICE_PATH_TYPE || length < 4) return FALSE;
    if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_FILEPATH_DP) {
      const UINT8* text = node + 4;
      UINTN chars = (length - 4) / sizeof(CHAR16);
      const auto charAt = [text](UINTN i) { return static_cast<CHAR16>(text[2 * i] | (text[2 * i + 1] << 8)); };
      // Leading backslashes or slashes are skipped and trailing NULs dropped, so a node holding
      // "\App.efi" and a NUL compares as "App.efi".
      UINTN i = 0;
      while (i < chars && (charAt(i) == u'\\' || charAt(i) == u'/')) ++i;
      while (chars > i && charAt(chars - 1) == 0) --chars;
      UINTN k = 0;
      while (i + k < chars && FileName[k] != 0 && charAt(i + k) == FileName[k]) ++k;
      // Both the node's text and FileName must be used up; "\App.efi.bak" stops with k = 7 at
      // position 8 of 12 and does not match "App.efi".
      if (i + k == chars && FileName[k] == 0) return TRUE;
    }
    node += length;
  }
  return FALSE;
}

}  // namespace

BOOLEAN FindLoadedImage(const CHAR16* FileName, UINT32* CodeType) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // The handle buffer comes from pool and is freed below whether or not a match is found.
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &kEfiLoadedImageProtocolGuid, nullptr, &count,
                                                  &handles))) {
    return FALSE;
  }
  BOOLEAN found = FALSE;
  // The loop stops at the first match, and CodeType is written only then.
  for (UINTN i = 0; i < count && !found; ++i) {
    VOID* interface = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &kEfiLoadedImageProtocolGuid, &interface)) ||
        interface == nullptr) {
      continue;
    }
    const EFI_LOADED_IMAGE_PROTOCOL* image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);
    if (image->FilePath != nullptr && PathNamesFile(image->FilePath, FileName)) {
      *CodeType = image->ImageCodeType;
      found = TRUE;
    }
  }
  gBootServices->FreePool(handles);
  return found;
}

LaunchResult LaunchImageFile(EFI_HANDLE ParentImage, const CHAR16* FileName) {
  // Both statuses start as EFI_NOT_STARTED, so the caller can tell which step was never reached.
  LaunchResult result = {nullptr, EFI_NOT_STARTED, EFI_NOT_STARTED, FALSE, 0};
  VOID* interface = nullptr;
  result.LoadStatus = gBootServices->HandleProtocol(ParentImage, &kEfiLoadedImageProtocolGuid, &interface);
  if (EFI_ERROR(result.LoadStatus)) return result;
  const EFI_LOADED_IMAGE_PROTOCOL* self = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);

  EFI_DEVICE_PATH_PROTOCOL* path = FileDevicePath(self->DeviceHandle, FileName);
  if (path == nullptr) {
    result.LoadStatus = EFI_NOT_FOUND;
    return result;
  }
  EFI_HANDLE image = nullptr;
  // BootPolicy FALSE with no source buffer makes the firmware read the file through the path
  // itself; the path is freed whether the load succeeds or fails.
  result.LoadStatus = gBootServices->LoadImage(FALSE, ParentImage, path, nullptr, 0, &image);
  FreeBuffer(path);
  if (EFI_ERROR(result.LoadStatus)) return result;
  result.Image = image;

  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  result.StartStatus = gBootServices->StartImage(image, &exitDataSize, &exitData);
  // Any exit data the image returned is pool memory the caller must free.
  if (exitData != nullptr) gBootServices->FreePool(exitData);

  // A driver that returned an error has been unloaded by the firmware; one
  // that succeeded keeps its handle and loaded-image protocol.
  interface = nullptr;
  if (!EFI_ERROR(gBootServices->HandleProtocol(image, &kEfiLoadedImageProtocolGuid, &interface)) &&
      interface != nullptr) {
    result.StaysLoaded = TRUE;
    result.CodeType = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface)->ImageCodeType;
  }
  return result;
}
