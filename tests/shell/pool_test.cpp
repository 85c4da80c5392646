// Pool helpers on the simulated firmware (fresh pool holds garbage, not zeros).
#include <gtest/gtest.h>

#include "shell/pool.h"
#include "tests/shell/board_fixture.h"

namespace {

TEST(Pool, ZeroBufferClearsEveryByteOfOddSizes) {
  BoardFixture fixture("{}");
  for (UINTN size : {UINTN{1}, UINTN{7}, UINTN{8}, UINTN{13}, UINTN{870}}) {
    auto* bytes = static_cast<UINT8*>(AllocateZeroBuffer(size));
    ASSERT_NE(bytes, nullptr);
    for (UINTN i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << "size " << size << " byte " << i;
    EXPECT_EQ(FreeBuffer(bytes), EFI_SUCCESS);
  }
  void* empty = AllocateZeroBuffer(0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(FreeBuffer(empty), EFI_SUCCESS);
  EXPECT_EQ(fixture.firmware().LeakedAllocations(), 0u);
}

TEST(Pool, FailedAllocationIsNullAndNullIsNeverFreed) {
  BoardFixture fixture(R"({"firmware": {"pool_fail_at": 1}})");
  EXPECT_EQ(AllocateZeroBuffer(16), nullptr);
  EXPECT_EQ(FreeBuffer(nullptr), EFI_INVALID_PARAMETER);
  // The null pointer never reached the firmware's FreePool.
  EXPECT_EQ(fixture.firmware().InvalidFrees(), 0u);
}

}  // namespace
