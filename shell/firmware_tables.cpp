#include "shell/firmware_tables.h"

#include "efi/efi_guids.h"
#include "shell/module_state.h"

UINT64 ReadUnaligned64(const VOID* Address) {
  const UINT8* bytes = static_cast<const UINT8*>(Address);
  UINT64 value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

UINT16 ReadUnaligned16(const VOID* Address) {
  const UINT8* bytes = static_cast<const UINT8*>(Address);
  return static_cast<UINT16>(bytes[0] | (bytes[1] << 8));
}

BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B) {
  const UINT8* a = reinterpret_cast<const UINT8*>(A);
  const UINT8* b = reinterpret_cast<const UINT8*>(B);
  return ReadUnaligned64(a) == ReadUnaligned64(b) && ReadUnaligned64(a + 8) == ReadUnaligned64(b + 8);
}

EFI_STATUS FindConfigurationTable(const EFI_GUID* Guid, VOID** Table) {
  *Table = nullptr;
  for (UINTN i = 0; i < gSystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = gSystemTable->ConfigurationTable[i];
    if (CompareGuid(Guid, &entry.VendorGuid)) {
      *Table = entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS LocateHobList(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return FindConfigurationTable(&kEfiHobListGuid, &HobList); }

VOID* GetHobList() { return HobList; }

VOID* FindGuidHob(const EFI_GUID* Guid, const VOID* Hob) {
  const UINT8* current = static_cast<const UINT8*>(Hob);
  for (;;) {
    // Read field by field: a malformed list may leave a HOB unaligned.
    const UINT16 type = ReadUnaligned16(current + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    const UINT16 length = ReadUnaligned16(current + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    // A length below the header would keep the walk in place or step into
    // the header itself: the list is malformed, stop here.
    if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (length < sizeof(EFI_HOB_GUID_TYPE)) {
        return nullptr;
      }
      if (CompareGuid(Guid, reinterpret_cast<const EFI_GUID*>(current + offsetof(EFI_HOB_GUID_TYPE, Name)))) {
        return const_cast<UINT8*>(current);
      }
    }
    current += length;
  }
}

VOID* FindFirstGuidHob(const EFI_GUID* Guid) {
  // A caller without a located list gets nothing rather than a walk from address 0.
  if (HobList == nullptr) {
    return nullptr;
  }
  return FindGuidHob(Guid, HobList);
}

const UINT8* FindPlatformInfoRecord(const VOID* FirstHob) {
  if (FirstHob == nullptr) {
    return nullptr;
  }
  const UINT8* hob = static_cast<const UINT8*>(FindGuidHob(&kPlatformInfoHobGuid, FirstHob));
  if (hob == nullptr) {
    return nullptr;
  }
  // FindGuidHob only returns HOBs that hold at least their GUID header.
  const UINT16 length = ReadUnaligned16(hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
  if (length - sizeof(EFI_HOB_GUID_TYPE) < kPlatformInfoMinimumSize) {
    return nullptr;
  }
  return hob + sizeof(EFI_HOB_GUID_TYPE);
}
