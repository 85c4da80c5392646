// The five operation tables walked slot by slot: each slot holds the set's
// own handler, the named shared default, or null, and the descriptors name
// the devices of each board.
#include <gtest/gtest.h>

#include <cstring>

#include "pmic/pmic_set0.h"
#include "pmic/pmic_set1.h"
#include "pmic/pmic_set2.h"
#include "pmic/pmic_set3.h"
#include "pmic/pmic_set4.h"
#include "vboard/scenario/pmic_slots.h"

namespace {
namespace operation_table_cases {

// What a slot holds: the set's own handler, a shared default, or null.
enum Kind { Own, Success, True, False, Nothing, Null };

const PmicOperations* const kSets[5] = {&kPmicSet0, &kPmicSet1, &kPmicSet2, &kPmicSet3, &kPmicSet4};

// By slot, for sets 0 to 4.
constexpr Kind kSlotTable[kPmicOperationSlotCount][5] = {
    /*  0 ReadRegister       */ {Own, Own, Own, False, False},
    /*  1 WriteRegister      */ {Own, Own, Own, Success, Success},
    /*  2 ReadAuxRegister    */ {Own, Null, False, False, False},
    /*  3 WriteAuxRegister   */ {Own, Null, Success, Success, Success},
    /*  4 ApplySettingsA     */ {Own, Success, Own, Success, Success},
    /*  5 ConfigureGpio      */ {Own, Success, Own, Success, Success},
    /*  6 ApplySettingsB     */ {Own, Own, Own, Success, Success},
    /*  7 ApplySettingsC     */ {Own, Success, Success, Success, Success},
    /*  8 Initialize         */ {Own, Own, Own, Own, Own},
    /*  9 ApplyInitTable     */ {Own, Own, Own, Success, Success},
    /* 10 GetEventFlags      */ {Own, Own, Own, Own, Success},
    /* 11 GetAlertFlags      */ {Null, Own, Own, Null, Null},
    /* 12 GetStatusFlags     */ {Null, Own, Own, Null, Null},
    /* 13 TestStatusA        */ {Own, True, Own, True, True},
    /* 14 TestStatusB        */ {Own, True, True, True, True},
    /* 15 TestStatusC        */ {Own, Own, Own, Own, True},
    /* 16 ClearAlertFlags    */ {Null, Own, Success, Null, Null},
    /* 17 ClearEventFlags    */ {Own, Own, Own, Own, Nothing},
    /* 18 ClearEventWord     */ {Own, Nothing, Nothing, Own, Nothing},
    /* 19 GetEventWord       */ {Own, Own, Own, Own, Success},
    /* 20 TestStatusD        */ {Own, Own, Own, Own, True},
    /* 21 SaveAndDisable     */ {Own, Null, Own, Null, Null},
    /* 22 RestoreAndEnable   */ {Own, Null, Own, Null, Null},
    /* 23 TestStatusE        */ {Own, True, True, True, True},
    /* 24 ApplyIdFixup       */ {Own, Null, Success, Success, Success},
    /* 25 ProgramAuxSequence */ {Own, Null, Null, Null, Null},
    /* 26 ReservedA          */ {Success, Null, Success, Success, Success},
    /* 27 SelectMode         */ {Own, Success, Success, Success, Success},
    /* 28 ReadConversionA    */ {Own, Success, Success, Own, Success},
    /* 29 ReadConversionB    */ {Own, Own, Own, Success, Success},
    /* 30 GetStatusBitsA     */ {Own, False, False, False, False},
    /* 31 GetStatusBitsB     */ {Own, False, False, False, False},
    /* 32 GetDeviceId        */ {Own, Own, Own, Success, Success},
    /* 33 ReservedB          */ {Success, Success, Success, Success, Success},
    /* 34 GetValueIfValid    */ {Success, Success, Own, Success, Success},
    /* 35 CheckMeasurement   */ {True, Own, Own, Own, False},
    /* 36 ProgramAndVerify   */ {Null, Own, Own, Null, Null},
    /* 37 GetValueRaw        */ {Null, Null, Own, Null, Null},
    /* 38 ApplySettingsD     */ {Null, Own, Own, Null, Null},
    /* 39 DetectType         */ {Null, Own, Own, Null, Null},
    /* 40 PeekEvents         */ {Null, Own, Own, Null, Null},
    /* 41 ReadConversionC    */ {Null, Own, Null, Null, Null},
    /* 42 Read32BitValue     */ {Null, Own, Null, Null, Null},
    /* 43 Read24BitValue     */ {Null, Own, Null, Null, Null},
    /* 44 ApplyTypeSettings  */ {Null, Own, Own, Null, Null},
    /* 45 AcknowledgeEvents  */ {Null, Own, Own, Own, Null},
    /* 46 TestStatusF        */ {Null, Null, Own, Null, Null},
};

// The shared default of a kind for a slot's signature, or null where that
// default has no instance of the signature.
template <typename Fn>
Fn DefaultFor(Kind kind) {
  switch (kind) {
    case Success:
      if constexpr (requires { static_cast<Fn>(ReturnSuccess); }) return static_cast<Fn>(ReturnSuccess);
      break;
    case True:
      if constexpr (requires { static_cast<Fn>(ReturnTrue); }) return static_cast<Fn>(ReturnTrue);
      break;
    case False:
      if constexpr (requires { static_cast<Fn>(ReturnFalse); }) return static_cast<Fn>(ReturnFalse);
      break;
    case Nothing:
      if constexpr (requires { static_cast<Fn>(DoNothing); }) return static_cast<Fn>(DoNothing);
      break;
    default:
      break;
  }
  return nullptr;
}

TEST(OperationTable, EverySlotOfEverySetHoldsWhatItsBoardNeeds) {
  vboard::ForEachPmicSlot([](size_t index, const auto& slot) {
    using Fn = std::remove_cvref_t<decltype(kPmicSet0.*slot.member)>;
    for (size_t set = 0; set < 5; ++set) {
      const Fn fn = kSets[set]->*slot.member;
      const Kind kind = kSlotTable[index][set];
      const std::string where = std::string(slot.name) + " of set " + std::to_string(set);
      switch (kind) {
        case Null:
          EXPECT_EQ(fn, nullptr) << where;
          break;
        case Own:
          EXPECT_NE(fn, nullptr) << where;
          for (Kind shared : {Success, True, False, Nothing}) {
            EXPECT_NE(fn, DefaultFor<Fn>(shared)) << where << " is a shared default";
          }
          // No other set shares it.
          for (size_t other = 0; other < 5; ++other) {
            if (other != set) {
              EXPECT_NE(fn, kSets[other]->*slot.member) << where;
            }
          }
          break;
        default: {
          const Fn expected = DefaultFor<Fn>(kind);
          ASSERT_NE(expected, nullptr) << where << ": no such default for the signature";
          EXPECT_EQ(fn, expected) << where;
        }
      }
    }
  });
}

TEST(OperationTable, SlotsFollowTheDescriptorInTheirFixedOrder) {
  vboard::ForEachPmicSlot([](size_t index, const auto& slot) {
    const auto* base = reinterpret_cast<const char*>(&kPmicSet0);
    const auto* member = reinterpret_cast<const char*>(&(kPmicSet0.*slot.member));
    EXPECT_EQ(static_cast<size_t>(member - base), 8 + 8 * index) << slot.name;
  });
}

TEST(OperationTable, DescriptorsNameEachBoardsDevices) {
  struct Case {
    UINT8 controller, aux, main;
    UINT32 set;
  };
  const Case cases[5] = {{6, 0x5E, 0x6E, 0}, {6, 0x5E, 0x5E, 1}, {6, 0x34, 0x34, 2}, {6, 0x5E, 0x6E, 3}, {6, 0x5E, 0x6E, 4}};
  for (size_t set = 0; set < 5; ++set) {
    const PmicDescriptor& d = kSets[set]->Descriptor;
    EXPECT_EQ(d.Controller, cases[set].controller) << set;
    EXPECT_EQ(d.AuxAddress, cases[set].aux) << set;
    EXPECT_EQ(d.MainAddress, cases[set].main) << set;
    EXPECT_EQ(d.SetNumber, cases[set].set) << set;
  }
}

}  // namespace operation_table_cases
}  // namespace
