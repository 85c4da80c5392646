// Choosing the table by the board type of the platform-information record,
// and what happens without a record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "pmic/module_state.h"
#include "pmic/pmic_protocol.h"
#include "pmic/pmic_set0.h"
#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "pmic/pmic_set3.h"
#include "pmic/pmic_set4.h"
#include "shell/module_state.h"
#include "tests/pmic/pmic_board.h"

// The driver's entry point, declared with C linkage so that AFailedInstallChangesNothingElse can
// run the whole image start-up and not only the selection step.
extern "C" EFI_STATUS EFIAPI EfiDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {
namespace select_cases {

using pmic_test::PmicBoard;

// Builds a firmware scenario from a platform-information object, or "null" for no record, and a
// hob_list flag. For example, Board(R"({"board_type": 1})", "false") gives {"firmware":
// {"platform_info": {"board_type": 1}, "hob_list": false}}.
std::string Board(const std::string& platform_info, const std::string& hob_list = "true") {
  return R"({"firmware": {"platform_info": )" + platform_info + R"(, "hob_list": )" + hob_list + "}}";
}

TEST(SelectPmicSet, BoardTypesZeroToFourSelectTheirSet) {
  // Indexed by board type, so the order here must match the set numbers 0 to 4.
  const PmicOperations* const sets[] = {&kPmicSet0, &kPmicSet1, &kPmicSet2, &kPmicSet3, &kPmicSet4};
  for (UINT8 type = 0; type <= 4; ++type) {
    // Each pass builds its own board, so every selection starts from the scenario for that one
    // type.
    PmicBoard hw(Board(R"({"board_type": )" + std::to_string(type) + "}"));
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(ActivePmicOperations, sets[type]) << int(type);
    EXPECT_EQ(ActivePmicOperations->Descriptor.SetNumber, type);
    EXPECT_EQ(PmicBoardType, type);
    ASSERT_NE(CachedPlatformInfo, nullptr);
    // The cached pointer is the record's data, and byte 169 is where the board type was read from.
    EXPECT_EQ(CachedPlatformInfo[169], type);
    // Selecting touches no hardware.
    EXPECT_TRUE(hw.accesses().empty()) << int(type);
  }
}

// Types above 4 select no table, but PmicBoardType still records the raw value. The loop covers
// one just past the range, one with the top bit set, and one near the top of the byte.
TEST(SelectPmicSet, OtherBoardTypesSelectNothingButAreKept) {
  for (UINT8 type : {5, 0x80, 0xFE}) {
    PmicBoard hw(Board(R"({"board_type": )" + std::to_string(type) + "}"));
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(ActivePmicOperations, nullptr) << int(type);
    EXPECT_EQ(PmicBoardType, type);
  }
}

TEST(SelectPmicSet, WithoutRecordOrListNothingIsSelectedAndNoBoardIsClaimed) {
  // The first scenario has no record. The second has a record but no HOB list to find it in. Both
  // must leave the cache null and the board type at the sentinel.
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
  // Kept so that both later passes can check that the same record pointer is reused, not found
  // again.
  const UINT8* found = CachedPlatformInfo;
  // A list whose only HOB is the end.
  const EFI_HOB_GENERIC_HEADER end_only = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // The first entry is a null list and the second a list holding only the end. The const_cast is
  // needed only because HobList is a plain VOID*.
  VOID* const lists[] = {nullptr, const_cast<EFI_HOB_GENERIC_HEADER*>(&end_only)};
  for (VOID* list : lists) {
    // The outputs are reset before each call, so the checks below prove they were derived again
    // from the cached record and not left over from the first selection.
    ActivePmicOperations = nullptr;
    PmicBoardType = 0;
    HobList = list;
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(CachedPlatformInfo, found);
    EXPECT_EQ(PmicBoardType, 1);
    EXPECT_EQ(ActivePmicOperations, &kPmicSet1);
  }
}

// A HOB list of exactly its own bytes on the heap, so that a read past its
// end is one the sanitizers see: the hand-off HOB, a platform-information
// HOB with DataBytes of data (type byte 169 and variant byte 2 set where
// they fit), optionally a second GUID HOB right after it, and the end.
class ExactHobList {
 public:
  // The HOB length field is 16 bits, so sizeof(record) + data_bytes must stay below 65536. The
  // test's largest case is 256 bytes.
  ExactHobList(size_t data_bytes, UINT8 board_type, bool guid_hob_after) {
    std::vector<uint8_t> bytes;
    auto append = [&bytes](const void* p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // Zero-filled, with only its header set; it exists so that the record is not the first HOB in
    // the list.
    EFI_HOB_HANDOFF_INFO_TABLE phit{};
    phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(phit), 0};
    append(&phit, sizeof(phit));
    EFI_HOB_GUID_TYPE record{};
    // The length covers the header, the GUID and the data, so a walker that steps by length lands
    // exactly on the next HOB.
    record.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(record) + data_bytes), 0};
    record.Name = kPlatformInfoHobGuid;
    append(&record, sizeof(record));
    std::vector<uint8_t> data(data_bytes, 0);
    // Uses >, not >=. With 169 data bytes, index 169 is past the end and is not written; with 170
    // bytes it holds the board type.
    if (data_bytes > kPlatformInfoBoardTypeOffset) data[kPlatformInfoBoardTypeOffset] = board_type;
    if (data_bytes > kPlatformInfoBoardVariantOffset) data[kPlatformInfoBoardVariantOffset] = 8;
    append(data.data(), data.size());
    if (guid_hob_after) {
      // Its type's low byte is 4: a board type read one byte past a
      // 169-byte record would select set 4.
      EFI_HOB_GUID_TYPE other{};
      other.Header = {EFI_HOB_TYPE_GUID_EXTENSION, sizeof(other), 0};
      append(&other, sizeof(other));
    }
    const EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    append(&end, sizeof(end));
    // The bytes are copied out of the local vector into a member, so the list outlives the
    // constructor. HobList may point at it only while this object lives.
    size_ = bytes.size();
    list_ = std::make_unique<uint8_t[]>(size_);
    std::memcpy(list_.get(), bytes.data(), size_);
  }
  VOID* list() { return list_.get(); }

 private:
  std::unique_ptr<uint8_t[]> list_;
  size_t size_ = 0;
};

// A record needs at least 170 data bytes for byte 169 to exist. Anything shorter must count as no
// record at all, not as board type 0 or as a byte read from beyond it.
TEST(SelectPmicSet, ARecordTooShortForTheBoardTypeCountsAsNone) {
  struct Case {
    size_t data_bytes;
    bool guid_hob_after;
    bool selects;
  };
  const Case cases[] = {
      {0, false, false},   {2, false, false},    {3, false, false},  {100, false, false},
      {169, true, false},  // the byte after the record reads 4: it must not be read
      {169, false, false}, {170, false, true},   {170, true, true},  {256, false, true},
  };
  for (const Case& c : cases) {
    // The scenario supplies no record; the exact list assigned next is the only source of one.
    PmicBoard hw(Board("null"));
    ExactHobList list(c.data_bytes, 1, c.guid_hob_after);
    HobList = list.list();
    EXPECT_EQ(SelectPmicSet(gImageHandle, gSystemTable), EFI_SUCCESS);
    // FindPlatformInfoRecord must agree with the selects column, so the length rule is applied by
    // the finder itself and not only by the selection step.
    EXPECT_EQ(FindPlatformInfoRecord(HobList) != nullptr, c.selects) << c.data_bytes;
    if (c.selects) {
      EXPECT_EQ(ActivePmicOperations, &kPmicSet1) << c.data_bytes;
      EXPECT_EQ(PmicBoardType, 1) << c.data_bytes;
    } else {
      EXPECT_EQ(ActivePmicOperations, nullptr) << c.data_bytes;
      EXPECT_EQ(CachedPlatformInfo, nullptr) << c.data_bytes;
      EXPECT_EQ(PmicBoardType, kPmicNoBoardType) << c.data_bytes;
    }
  }
}

// For each board type, the protocol must be found on the image handle through HandleProtocol. It
// must be the single global interface, and its BoardType and Operations must mirror the selection
// just made.
TEST(InstallPmicProtocol, InstallsTheSelectedTableOnTheImageHandle) {
  for (UINT8 type = 0; type <= 4; ++type) {
    PmicBoard hw(Board(R"({"board_type": )" + std::to_string(type) + "}"));
    SelectPmicSet(gImageHandle, gSystemTable);
    EXPECT_EQ(InstallPmicProtocol(gImageHandle, gSystemTable), EFI_SUCCESS);
    VOID* interface = nullptr;
    ASSERT_EQ(gBootServices->HandleProtocol(gImageHandle, &kPmicProtocolGuid, &interface), EFI_SUCCESS);
    const auto* protocol = static_cast<const PmicProtocol*>(interface);
    EXPECT_EQ(protocol, &gPmicProtocolInterface);
    EXPECT_EQ(protocol->Revision, kPmicProtocolRevision);
    EXPECT_EQ(protocol->BoardType, type);
    EXPECT_EQ(protocol->Operations, ActivePmicOperations);
    // Exactly one handle carries the GUID, so the install attaches to the image handle only.
    EXPECT_EQ(hw.firmware().HandlesWithProtocol(kPmicProtocolGuid).size(), 1u);
  }
}

TEST(InstallPmicProtocol, WithoutATableNothingIsInstalled) {
  // Three ways of having no table: an unknown type (5), no record, and a 169-byte record whose
  // type 2 lies out of reach.
  for (const std::string& scenario : {Board(R"({"board_type": 5})"), Board("null"), Board(R"({"board_type": 2, "size": 169})")}) {
    PmicBoard hw(scenario);
    SelectPmicSet(gImageHandle, gSystemTable);
    // With no table selected, the install step returns EFI_NOT_FOUND and leaves no handle and no
    // protocol trace.
    EXPECT_EQ(InstallPmicProtocol(gImageHandle, gSystemTable), EFI_NOT_FOUND) << scenario;
    EXPECT_TRUE(hw.firmware().HandlesWithProtocol(kPmicProtocolGuid).empty()) << scenario;
    EXPECT_TRUE(hw.Trace("protocol").empty()) << scenario;
  }
}

// The firmware refuses the install: the step reports it, and the image's
// selection and its work go on as without the protocol.
EFI_STATUS EFIAPI RefuseInstall(EFI_HANDLE*, const EFI_GUID*, UINT32, VOID*) { return EFI_OUT_OF_RESOURCES; }

TEST(InstallPmicProtocol, AFailedInstallChangesNothingElse) {
  // The scenario runs the BatteryGate image on board type 2 with a charge of 90, so the driver's
  // console output shows whether its own work still ran.
  PmicBoard hw(R"({"images": ["BatteryGate"], "firmware": {"platform_info": {"board_type": 2}},
                   "fuel_gauge": {"soc": 90}})");
  // The boot-services pointer is replaced before the entry runs, so the driver's own install call
  // receives the refusal.
  gBootServices->InstallProtocolInterface = RefuseInstall;
  EXPECT_EQ(EfiDriverEntry(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(ActivePmicOperations, &kPmicSet2);
  EXPECT_EQ(PmicBoardType, 2);
  EXPECT_TRUE(hw.firmware().HandlesWithProtocol(kPmicProtocolGuid).empty());
  EXPECT_NE(hw.firmware().ConsoleTranscript().find("Battery charge is above critical"), std::string::npos)
      << hw.firmware().ConsoleTranscript();
  // A direct call hands back the refusal status from RefuseInstall unchanged.
  EXPECT_EQ(InstallPmicProtocol(gImageHandle, gSystemTable), EFI_OUT_OF_RESOURCES);
}

// A header-only HOB (length 8, legal) before the record is stepped over: the
// board type behind it still selects its set.
TEST(SelectPmicSet, RecordBehindAHeaderOnlyHobSelectsItsSet) {
  // The list is built by hand: an 8-byte handoff HOB that is only a header, then a GUID HOB of 24
  // header-and-GUID bytes plus 176 data bytes with type 2 at byte 169, then the end.
  PmicBoard hw(Board("null"));
  std::vector<UINT8> list;
  auto header = [&list](UINT16 type, UINT16 length) {
    const EFI_HOB_GENERIC_HEADER h = {type, length, 0};
    const auto* bytes = reinterpret_cast<const UINT8*>(&h);
    list.insert(list.end(), bytes, bytes + sizeof(h));
  };
  header(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_GENERIC_HEADER));
  // 24 is the 8-byte generic header plus the 16-byte GUID, so the HOB length is 200.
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
  // The record data starts after the 8-byte handoff HOB and the 24 bytes of the GUID HOB's header
  // and name.
  EXPECT_EQ(CachedPlatformInfo, list.data() + 8 + 24);
  // HobList is cleared before the local vector holding the list is destroyed, so the global never
  // points at freed storage.
  HobList = nullptr;
}

}  // namespace select_cases
}  // namespace
