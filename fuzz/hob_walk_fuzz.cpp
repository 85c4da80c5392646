// Fuzz target: the HOB walk over arbitrary lists. The list is followed by
// 64 KiB of 0xFF bytes: wherever a claimed length lands there, at any
// alignment, the walk reads an end-of-list type and must stop. It must never
// read past that.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "shell/firmware_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  constexpr size_t kPad = 0x10000 + 8;
  std::vector<uint8_t> list(data, data + size);
  list.insert(list.end(), kPad, 0xFF);

  // Every platform-information record, one after the other, as a caller
  // looking for the next one does.
  const uint8_t* hob = list.data();
  for (int found = 0; found < 1000; ++found) {
    const auto* match = static_cast<const uint8_t*>(FindGuidHob(&kPlatformInfoHobGuid, hob));
    if (match == nullptr) break;
    const size_t offset = static_cast<size_t>(match - list.data());
    const uint16_t length = static_cast<uint16_t>(match[2] | (match[3] << 8));
    if (length < sizeof(EFI_HOB_GUID_TYPE) || offset + length > list.size()) std::abort();
    // The record's board type byte, when the record is long enough to hold it.
    volatile uint8_t board_type = length > 24 + kPlatformInfoBoardTypeOffset ? match[24 + kPlatformInfoBoardTypeOffset] : 0;
    (void)board_type;
    hob = match + length;
  }

  // The record reader hands out only a record that holds every byte read
  // from it: the first platform-information HOB, long enough for the type.
  if (const uint8_t* record = FindPlatformInfoRecord(list.data())) {
    const auto* first = static_cast<const uint8_t*>(FindGuidHob(&kPlatformInfoHobGuid, list.data()));
    if (first == nullptr || record != first + 24) std::abort();
    const uint16_t length = static_cast<uint16_t>(first[2] | (first[3] << 8));
    if (length < 24 + kPlatformInfoMinimumSize) std::abort();
    volatile uint8_t board_type = record[kPlatformInfoBoardTypeOffset];
    volatile uint8_t variant = record[kPlatformInfoBoardVariantOffset];
    (void)board_type;
    (void)variant;
  }
  return 0;
}
