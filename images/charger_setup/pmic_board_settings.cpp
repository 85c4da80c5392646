// ChargerSetup's copy of the board type 2 PMIC settings: register 0x24 is
// programmed to 0x26 at initialisation.
#include "pmic/pmic_set2.h"

namespace {
constexpr UINT8 kSet2Register24Setting = 0x26;
}  // namespace

constexpr PmicSet2FinalTable kPmicSet2FinalTable = MakePmicSet2FinalTable(kSet2Register24Setting);
