/*
 * Picks the PMIC operation table from the board type in the platform-information record and keeps
 * the board type and the table in module state.
 */
#include "pmic/pmic_select.h"

#include "pmic/module_state.h"
#include "pmic/pmic_set0.h"
#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "pmic/pmic_set3.h"
#include "pmic/pmic_set4.h"
#include "shell/firmware_tables.h"

namespace {

// Indexed by board type.
constexpr const PmicOperations* kPmicSetsByBoardType[kPmicLastBoardType + 1] = {
    &kPmicSet0, &kPmicSet1, &kPmicSet2, &kPmicSet3, &kPmicSet4,
};

}  // namespace

EFI_STATUS SelectPmicSet(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  const UINT8* record = FindPlatformInfoRecord(GetHobList());
  // A record found now replaces the cached one; when none is found, a record cached earlier is
  // used again.
  if (record != nullptr) CachedPlatformInfo = record;
  if (CachedPlatformInfo == nullptr) {
    PmicBoardType = kPmicNoBoardType;
    return EFI_SUCCESS;
  }
  PmicBoardType = CachedPlatformInfo[kPlatformInfoBoardTypeOffset];
  // A board type above kPmicLastBoardType leaves ActivePmicOperations as it already was.
  if (PmicBoardType <= kPmicLastBoardType) ActivePmicOperations = kPmicSetsByBoardType[PmicBoardType];
  return EFI_SUCCESS;
}
