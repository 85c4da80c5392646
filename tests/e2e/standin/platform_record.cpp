/*
 * Replaces the firmware's HOB-list configuration table with a copy that ends in one extra
 * GUID-extension HOB carrying a board type, so images started afterwards find a platform record.
 * GivePlatformRecord measures the list up to its end HOB and allocates room for the copy, the
 * record and a new end HOB. It also updates the hand-off HOB's end address. The HobListSwap it
 * fills is what RestoreHobList needs to reinstall the firmware's list.
 */
#include "tests/e2e/standin/platform_record.h"

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "efi/efi_system_table.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {

// A longer list than this is taken as malformed.
constexpr UINTN kMaxHobListBytes = 0x100000;

// Bytes of the list before its end HOB; 0 when no end is found in bounds.
UINTN HobBytesBeforeEnd(const UINT8* List) {
  UINTN offset = 0;
  // Each step reads a HOB's type and length; a length below the header size would loop or walk
  // backwards, so it ends the walk with 0.
  while (offset + sizeof(EFI_HOB_GENERIC_HEADER) <= kMaxHobListBytes) {
    const UINT16 type = ReadUnaligned16(List + offset);
    const UINT16 length = ReadUnaligned16(List + offset + 2);
    // A list whose end HOB sits at offset 0 also returns 0, and the caller treats it as not found.
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) return offset;
    if (length < sizeof(EFI_HOB_GENERIC_HEADER)) return 0;
    offset += length;
  }
  return 0;
}

}  // namespace

EFI_STATUS GivePlatformRecord(UINT8 BoardType, HobListSwap* Swap) {
  *Swap = HobListSwap{};
  VOID* firmwareList = nullptr;
  EFI_STATUS status = FindConfigurationTable(&kEfiHobListGuid, &firmwareList);
  if (EFI_ERROR(status)) return status;
  const UINT8* source = static_cast<const UINT8*>(firmwareList);
  const UINTN before = HobBytesBeforeEnd(source);
  if (before == 0) return EFI_NOT_FOUND;

  const UINTN recordHob = sizeof(EFI_HOB_GUID_TYPE) + kStandInPlatformRecordBytes;
  const UINTN total = before + recordHob + sizeof(EFI_HOB_GENERIC_HEADER);
  VOID* block = nullptr;
  status = gBootServices->AllocatePool(EfiBootServicesData, total, &block);
  if (EFI_ERROR(status)) return status;
  UINT8* list = static_cast<UINT8*>(block);
  // Copies the bytes before the old end HOB and zero-fills the rest, so record bytes other than
  // the board type stay zero.
  for (UINTN i = 0; i < total; ++i) list[i] = i < before ? source[i] : 0;

  EFI_HOB_GUID_TYPE* record = reinterpret_cast<EFI_HOB_GUID_TYPE*>(list + before);
  record->Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(recordHob), 0};
  record->Name = kPlatformInfoHobGuid;
  UINT8* data = list + before + sizeof(EFI_HOB_GUID_TYPE);
  data[kPlatformInfoBoardTypeOffset] = BoardType;
  EFI_HOB_GENERIC_HEADER* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(list + before + recordHob);
  *end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // The hand-off HOB at the start records where the list ends.
  EFI_HOB_HANDOFF_INFO_TABLE* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  if (handoff->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    // Points the hand-off HOB at the first byte past the new end HOB.
    handoff->EfiEndOfHobList = reinterpret_cast<UINTN>(list + total);
  }

  status = gBootServices->InstallConfigurationTable(&kEfiHobListGuid, list);
  // On failure the copy is freed and the firmware's list stays installed.
  if (EFI_ERROR(status)) {
    gBootServices->FreePool(list);
    return status;
  }
  Swap->Swapped = TRUE;
  Swap->FirmwareList = firmwareList;
  return EFI_SUCCESS;
}

VOID RestoreHobList(HobListSwap* Swap) {
  if (!Swap->Swapped) return;
  gBootServices->InstallConfigurationTable(&kEfiHobListGuid, Swap->FirmwareList);
  Swap->Swapped = FALSE;
}
