// Choosing the table by the board type of the platform-information record,
// and what happens without a record.
#include <gtest/gtest.h>

#include <vector>

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "pmic/pmic_set0.h"
#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "pmic/pmic_set3.h"
#include "pmic/pmic_set4.h"
#include "tests/pmic/pmic_board.h"

namespace {

using pmic_test::PmicBoard;

std::string Board(const std::string& platform_info, const std::string& hob_list = "true") {
  return R"({"firmware": {"platform_info": )" + platform_info + R"(, "hob_list": )" + hob_list + "}}";
}

TEST(SelectPmicSet, BoardTypesZeroToFourSelectTheirSet) {
  const PmicOperations* const sets[] = {&kPmicSet0, &kPmicSet1, &kPmicSet2, &kPmicSet3, &kPmicSet4};
  for (UINT8 type = 0; type <= 4; ++type) {
    PmicBoard hw(Board(R"({"board_type": )" + std::to_string(type) + "}"));
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(ActivePmicOperations, sets[type]) << int(type);
    EXPECT_EQ(ActivePmicOperations->Descriptor.SetNumber, type);
    EXPECT_EQ(PmicBoardType, type);
    ASSERT_NE(CachedPlatformInfo, nullptr);
    EXPECT_EQ(CachedPlatformInfo[169], type);
    // Selecting touches no hardware.
    EXPECT_TRUE(hw.accesses().empty()) << int(type);
  }
}

TEST(SelectPmicSet, OtherBoardTypesSelectNothingButAreKept) {
  for (UINT8 type : {5, 0x80, 0xFE}) {
    PmicBoard hw(Board(R"({"board_type": )" + std::to_string(type) + "}"));
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(ActivePmicOperations, nullptr) << int(type);
    EXPECT_EQ(PmicBoardType, type);
  }
}

TEST(SelectPmicSet, WithoutRecordOrListNothingIsSelectedAndNoBoardIsClaimed) {
  for (const std::string& scenario : {Board("null"), Board(R"({"board_type": 1})", "false")}) {
    PmicBoard hw(scenario);
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS) << scenario;
    EXPECT_EQ(ActivePmicOperations, nullptr) << scenario;
    EXPECT_EQ(CachedPlatformInfo, nullptr) << scenario;
    // Not 0: the handlers of sets 1 and 2 must not take it for their board.
    EXPECT_EQ(PmicBoardType, kPmicNoBoardType) << scenario;
  }
}

TEST(SelectPmicSet, ALaterSelectionWithoutRecordUsesTheOneFoundBefore) {
  PmicBoard hw(Board(R"({"board_type": 1})"));
  SelectPmicSet(gImageHandle, gSystemTable);
  const UINT8* found = CachedPlatformInfo;
  // A list whose only HOB is the end.
  const EFI_HOB_GENERIC_HEADER end_only = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  VOID* const lists[] = {nullptr, const_cast<EFI_HOB_GENERIC_HEADER*>(&end_only)};
  for (VOID* list : lists) {
    ActivePmicOperations = nullptr;
    PmicBoardType = 0;
    HobList = list;
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(CachedPlatformInfo, found);
    EXPECT_EQ(PmicBoardType, 1);
    EXPECT_EQ(ActivePmicOperations, &kPmicSet1);
  }
}

// A header-only HOB (length 8, legal) before the record is stepped over: the
// board type behind it still selects its set.
TEST(SelectPmicSet, RecordBehindAHeaderOnlyHobSelectsItsSet) {
  PmicBoard hw(Board("null"));
  std::vector<UINT8> list;
  auto header = [&list](UINT16 type, UINT16 length) {
    const EFI_HOB_GENERIC_HEADER h = {type, length, 0};
    const auto* bytes = reinterpret_cast<const UINT8*>(&h);
    list.insert(list.end(), bytes, bytes + sizeof(h));
  };
  header(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_GENERIC_HEADER));
  header(EFI_HOB_TYPE_GUID_EXTENSION, 24 + 176);
  const auto* name = reinterpret_cast<const UINT8*>(&kPlatformInfoHobGuid);
  list.insert(list.end(), name, name + sizeof(EFI_GUID));
  std::vector<UINT8> record(176, 0);
  record[169] = 2;
  list.insert(list.end(), record.begin(), record.end());
  header(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  HobList = list.data();
  EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(PmicBoardType, 2);
  EXPECT_EQ(ActivePmicOperations, &kPmicSet2);
  EXPECT_EQ(CachedPlatformInfo, list.data() + 8 + 24);
  HobList = nullptr;
}

}  // namespace
