// Loads an image file from the drive the stand-in itself was loaded from
// and starts it, as the platform's boot manager would.
#pragma once

#include "efi/efi_types.h"

struct LaunchResult {
  EFI_HANDLE Image;         // the loaded image's handle, when LoadStatus is a success
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;   // meaningful when LoadStatus is a success
  BOOLEAN StaysLoaded;      // the image handle still carries its loaded-image protocol
  UINT32 CodeType;          // EFI_MEMORY_TYPE of its code, when it stays loaded
};

LaunchResult LaunchImageFile(EFI_HANDLE ParentImage, const CHAR16* FileName);

// Looks among the firmware's loaded images for one whose file path ends in
// a node naming FileName (a leading backslash aside). TRUE when found, with
// its code type in CodeType.
BOOLEAN FindLoadedImage(const CHAR16* FileName, UINT32* CodeType);
