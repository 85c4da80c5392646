// Configuration-table and HOB lookups, including malformed HOB lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "efi/efi_guids.h"
#include "efi/efi_hob.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {

constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// Builds a HOB list byte by byte, at an odd offset when asked, so nothing
// relies on alignment.
class HobListBuilder {
 public:
  explicit HobListBuilder(size_t misalign = 0) : bytes_(misalign, 0xCC), start_(misalign) {}
  HobListBuilder& Guid(const EFI_GUID& name, size_t data_size, uint8_t fill = 0) {
    Header(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(24 + data_size));
    Append(&name, sizeof(name));
    Fill(data_size, fill);
    return *this;
  }
  // A HOB of another type whose body happens to hold the GUID's bytes.
  HobListBuilder& OtherTypeHolding(const EFI_GUID& name) {
    Header(EFI_HOB_TYPE_HANDOFF, 24);
    Append(&name, sizeof(name));
    return *this;
  }
  HobListBuilder& Raw(uint16_t type, uint16_t length) {
    Header(type, length);
    Fill(length > 8 ? length - 8 : 0, 0);
    return *this;
  }
  HobListBuilder& End() {
    Header(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    return *this;
  }
  uint8_t* Start() { return bytes_.data() + start_; }
  size_t Offset(const void* p) { return static_cast<const uint8_t*>(p) - Start(); }

 private:
  void Header(uint16_t type, uint16_t length) {
    EFI_HOB_GENERIC_HEADER h{type, length, 0};
    Append(&h, sizeof(h));
  }
  // Byte by byte: GCC 12 at -O3 misreads a counted insert into a vector that
  // starts 3 bytes long as an 8-byte write into 3 bytes.
  void Fill(size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i) bytes_.push_back(value);
  }
  void Append(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<uint8_t> bytes_;
  size_t start_;
};

TEST(FindGuidHob, FirstMatchThenTheNextFromJustAfterIt) {
  HobListBuilder list(3);
  list.OtherTypeHolding(kPlatformInfoHobGuid).Guid(kOther, 8).Guid(kPlatformInfoHobGuid, 176, 1)
      .Guid(kPlatformInfoHobGuid, 176, 2).End();
  const auto* first = static_cast<const uint8_t*>(FindGuidHob(&kPlatformInfoHobGuid, list.Start()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list.Offset(first), 24u + 32u);  // the type-1 look-alike is skipped
  EXPECT_EQ(first[24], 1);
  const auto* second = static_cast<const uint8_t*>(FindGuidHob(&kPlatformInfoHobGuid, first + 24 + 176));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[24], 2);
}

// Lengths from the header's own 8 bytes up are legal and stepped over;
// shorter ones would keep the walk in place or step into a header, so the
// walk stops there.
TEST(FindGuidHob, StepsOverLegalLengthsAndStopsOnEndAndOnMalformedLists) {
  EFI_GUID almost = kPlatformInfoHobGuid;
  almost.Data4[7] ^= 1;
  constexpr size_t kNotFound = SIZE_MAX;
  struct Case {
    const char* name;
    HobListBuilder list;
    size_t found_at;  // offset of the record's HOB, or kNotFound
  };
  std::vector<Case> cases;
  cases.push_back({"end first", HobListBuilder().End().Guid(kPlatformInfoHobGuid, 8).End(), kNotFound});
  cases.push_back({"last byte differs", HobListBuilder().Guid(almost, 8).End(), kNotFound});
  cases.push_back({"length 0", HobListBuilder().Raw(3, 0).Guid(kPlatformInfoHobGuid, 8).End(), kNotFound});
  cases.push_back({"length 4", HobListBuilder().Raw(3, 4).Guid(kPlatformInfoHobGuid, 8).End(), kNotFound});
  cases.push_back({"header only, length 8", HobListBuilder().Raw(3, 8).Guid(kPlatformInfoHobGuid, 8).End(), 8});
  cases.push_back({"two header-only HOBs", HobListBuilder(1).Raw(3, 8).Raw(5, 8).Guid(kPlatformInfoHobGuid, 8).End(),
                   16});
  cases.push_back({"GUID HOB too short for its name", HobListBuilder().Raw(4, 16).Guid(kPlatformInfoHobGuid, 8).End(),
                   kNotFound});
  for (auto& c : cases) {
    const void* found = FindGuidHob(&kPlatformInfoHobGuid, c.list.Start());
    if (c.found_at == kNotFound) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(c.list.Offset(found), c.found_at) << c.name;
    }
  }
}

TEST(FindConfigurationTable, LowerIndexWinsAndAbsentIsNotFound) {
  int first = 1, second = 2;
  EFI_CONFIGURATION_TABLE entries[] = {{kOther, &second}, {kEfiHobListGuid, &first}, {kEfiHobListGuid, &second}};
  EFI_SYSTEM_TABLE st{};
  st.NumberOfTableEntries = 3;
  st.ConfigurationTable = entries;
  gSystemTable = &st;
  VOID* table = reinterpret_cast<VOID*>(0x1);
  EXPECT_EQ(FindConfigurationTable(&kEfiHobListGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &first);
  EXPECT_EQ(FindConfigurationTable(&kTscFrequencyTableGuid, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
  // With no entries the array is never read.
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = nullptr;
  EXPECT_EQ(FindConfigurationTable(&kEfiHobListGuid, &table), EFI_NOT_FOUND);
  HobList = nullptr;
  EXPECT_EQ(LocateHobList(nullptr, &st), EFI_NOT_FOUND);
  EXPECT_EQ(GetHobList(), nullptr);
  EXPECT_EQ(FindFirstGuidHob(&kPlatformInfoHobGuid), nullptr);
  gSystemTable = nullptr;
}

TEST(CompareGuid, ComparesAllSixteenBytesAtAnyAlignment) {
  uint8_t buffer[40] = {};
  std::memcpy(buffer + 1, &kPlatformInfoHobGuid, 16);
  std::memcpy(buffer + 19, &kPlatformInfoHobGuid, 16);
  EXPECT_TRUE(CompareGuid(reinterpret_cast<EFI_GUID*>(buffer + 1), reinterpret_cast<EFI_GUID*>(buffer + 19)));
  buffer[19] ^= 0x80;
  EXPECT_FALSE(CompareGuid(reinterpret_cast<EFI_GUID*>(buffer + 1), reinterpret_cast<EFI_GUID*>(buffer + 19)));
}

}  // namespace
