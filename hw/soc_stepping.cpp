#include "hw/soc_stepping.h"

#include "hw/chip_addresses.h"
#include "hw/register_access.h"

namespace {

// Stepping by revision bits 7:2. Bit 6 set means 32; otherwise
// 8 x bits 5:4 + 4 x bit 7 + bits 3:2.
constexpr UINT8 kSteppingByRevision[64] = {
    // 0x00 .. 0x3C
    0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27,
    // 0x40 .. 0x7C
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    // 0x80 .. 0xBC
    4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31,
    // 0xC0 .. 0xFC
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
};

}  // namespace

UINT32 DecodeSocStepping(UINT8 Revision) { return kSteppingByRevision[Revision >> 2]; }

UINT32 GetSocStepping() { return DecodeSocStepping(ReadMmio8(kRevisionRegister)); }
