#include "tests/e2e/standin/image_launch.h"

#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"
#include "shell/pool.h"

namespace {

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
  const UINTN fileNodeBytes = 4 + (nameChars + 2) * sizeof(CHAR16);  // backslash, name, NUL
  UINT8* path = static_cast<UINT8*>(AllocateBuffer(deviceBytes + fileNodeBytes + 4));
  if (path == nullptr) return nullptr;

  const UINT8* device = static_cast<const UINT8*>(interface);
  for (UINTN i = 0; i < deviceBytes; ++i) path[i] = device[i];
  UINT8* node = path + deviceBytes;
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_FILEPATH_DP;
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

}  // namespace

LaunchResult LaunchImageFile(EFI_HANDLE ParentImage, const CHAR16* FileName) {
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
  result.LoadStatus = gBootServices->LoadImage(FALSE, ParentImage, path, nullptr, 0, &image);
  FreeBuffer(path);
  if (EFI_ERROR(result.LoadStatus)) return result;
  result.Image = image;

  UINTN exitDataSize = 0;
  CHAR16* exitData = nullptr;
  result.StartStatus = gBootServices->StartImage(image, &exitDataSize, &exitData);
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
