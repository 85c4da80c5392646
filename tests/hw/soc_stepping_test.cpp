// The revision decode: the table in the driver against the rule it encodes,
// and the revision register read afresh on every call.
#include <gtest/gtest.h>

#include "hw/soc_stepping.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;

// Clears the two low bits first, so 0x03 decodes as 0x00, and any revision with bit 6 set gives
// 32. Otherwise 0x9C gives 8 from bits 5–4, 4 from bit 7 and 3 from bits 3–2, which is 15.
UINT32 SteppingRule(UINT8 revision) {
  const UINT32 r = revision & 0xFC;
  if (r & 0x40) return 32;
  return 8 * ((r >> 4) & 3) + 4 * ((r >> 7) & 1) + ((r >> 2) & 3);
}

TEST(SocStepping, EveryRevisionDecodesByTheRule) {
  for (unsigned revision = 0; revision < 256; ++revision) {
    EXPECT_EQ(DecodeSocStepping(static_cast<UINT8>(revision)), SteppingRule(static_cast<UINT8>(revision)))
        << "revision " << revision;
  }
}

TEST(SocStepping, DocumentedRevisions) {
  struct Case {
    UINT8 revision;
    UINT32 stepping;
  };
  const Case cases[] = {
      {0x00, 0}, {0x03, 0}, {0x04, 1}, {0x08, 2}, {0x11, 8}, {0x80, 4}, {0x9C, 15}, {0xA0, 20},
      {0x3C, 27}, {0xB0, 28}, {0xBF, 31}, {0x40, 32}, {0x7C, 32}, {0xC0, 32}, {0xFF, 32},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSocStepping(c.revision), c.stepping) << int(c.revision);
}

TEST(SocStepping, ReadsTheRevisionRegisterOnEveryCall) {
  DriverBoard hw(R"({"chip": {"revision": "0xBF"}})");
  EXPECT_EQ(GetSocStepping(), 31u);
  // Changing register 0x08 of function 0:31:0 between calls must change the next result: 0x04
  // decodes to 1.
  hw.chip().FindPciFunction(0, 31, 0)->Set8(0x08, 0x04);
  EXPECT_EQ(GetSocStepping(), 1u);
  // One read per call, so the revision is never served from a cache.
  EXPECT_EQ(hw.CountReads(0xE00F8008), 2u);
}

}  // namespace
