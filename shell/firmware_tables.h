// Lookups in the firmware's configuration table and hand-off block list.
#pragma once

#include "efi/efi_hob.h"
#include "efi/efi_system_table.h"

EFI_STATUS FindConfigurationTable(const EFI_GUID* Guid, VOID** Table);
EFI_STATUS LocateHobList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID* GetHobList();

// First GUID-extension HOB named Guid at or after Hob, or null. The walk stops,
// returning null, at the end HOB and at a malformed HOB: one whose length is
// below its generic header, or a GUID HOB too short to hold its name.
VOID* FindGuidHob(const EFI_GUID* Guid, const VOID* Hob);
VOID* FindFirstGuidHob(const EFI_GUID* Guid);

BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B);
UINT64 ReadUnaligned64(const VOID* Address);
UINT16 ReadUnaligned16(const VOID* Address);

// Platform-information record, the data of the PlatformInfoHobGuid HOB.
constexpr UINTN kPlatformInfoBoardVariantOffset = 2;
constexpr UINTN kPlatformInfoBoardTypeOffset = 169;
// A record shorter than this cannot hold every byte read from it and
// counts as no record.
constexpr UINTN kPlatformInfoMinimumSize = kPlatformInfoBoardTypeOffset + 1;

// Data of the first platform-information HOB of the list starting at
// FirstHob; null without a list, without such a HOB, or when its data is
// shorter than kPlatformInfoMinimumSize.
const UINT8* FindPlatformInfoRecord(const VOID* FirstHob);
