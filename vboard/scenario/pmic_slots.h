// The 47 PMIC operation slots as the virtual board sees them: the name a
// scenario uses, how the result reads in the trace, and the names of the
// parameters (out-parameters are reported by these names). Walked by the
// runner's pmic_calls and by the tests of the operation tables.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>

#include "pmic/pmic_operations.h"

namespace vboard {

// Tells how a slot's result is written when a call is reported: Status as the EFI status name,
// Boolean as "TRUE" or "FALSE", Number as the plain value, and Nothing as null.
enum class PmicResult { Status, Boolean, Number, Nothing };

// The member pointer is part of the type, so every slot is a distinct type and the slots are held
// in a tuple rather than an array.
template <auto Member>
struct PmicSlot {
  // Lets code that holds only a slot value reach the PmicOperations member it describes.
  static constexpr auto member = Member;
  // A scenario's operation name must match this whole string.
  const char* name;
  PmicResult result;
  // Names go to the member's parameters by position; how many parameters there are comes from the
  // member's type, not from this array.
  std::array<const char*, 2> params;  // unused entries are null
};

namespace pmic_slots_detail {
using R = PmicResult;
using O = PmicOperations;
}  // namespace pmic_slots_detail

// In slot order.
inline constexpr auto kPmicSlots = [] {
  using namespace pmic_slots_detail;
  // Invoked at once so the short aliases stay local; each entry's tuple position is the index
  // ForEachPmicSlot hands on.
  return std::make_tuple(
      PmicSlot<&O::ReadRegister>{"ReadRegister", R::Number, {"register", nullptr}},
      PmicSlot<&O::WriteRegister>{"WriteRegister", R::Status, {"register", "value"}},
      PmicSlot<&O::ReadAuxRegister>{"ReadAuxRegister", R::Number, {"register", nullptr}},
      PmicSlot<&O::WriteAuxRegister>{"WriteAuxRegister", R::Status, {"register", "value"}},
      PmicSlot<&O::ApplySettingsA>{"ApplySettingsA", R::Status, {}},
      PmicSlot<&O::ConfigureGpio>{"ConfigureGpio", R::Status, {}},
      PmicSlot<&O::ApplySettingsB>{"ApplySettingsB", R::Status, {}},
      PmicSlot<&O::ApplySettingsC>{"ApplySettingsC", R::Status, {}},
      PmicSlot<&O::Initialize>{"Initialize", R::Status, {}},
      PmicSlot<&O::ApplyInitTable>{"ApplyInitTable", R::Status, {"table", "count"}},
      PmicSlot<&O::GetEventFlags>{"GetEventFlags", R::Status, {"flags", nullptr}},
      PmicSlot<&O::GetAlertFlags>{"GetAlertFlags", R::Status, {"flags", nullptr}},
      PmicSlot<&O::GetStatusFlags>{"GetStatusFlags", R::Status, {"flags", nullptr}},
      PmicSlot<&O::TestStatusA>{"TestStatusA", R::Boolean, {}},
      PmicSlot<&O::TestStatusB>{"TestStatusB", R::Boolean, {}},
      PmicSlot<&O::TestStatusC>{"TestStatusC", R::Boolean, {}},
      PmicSlot<&O::ClearAlertFlags>{"ClearAlertFlags", R::Status, {}},
      PmicSlot<&O::ClearEventFlags>{"ClearEventFlags", R::Nothing, {}},
      PmicSlot<&O::ClearEventWord>{"ClearEventWord", R::Nothing, {}},
      PmicSlot<&O::GetEventWord>{"GetEventWord", R::Number, {}},
      PmicSlot<&O::TestStatusD>{"TestStatusD", R::Boolean, {}},
      PmicSlot<&O::SaveAndDisable>{"SaveAndDisable", R::Status, {"saved", nullptr}},
      PmicSlot<&O::RestoreAndEnable>{"RestoreAndEnable", R::Status, {"value", nullptr}},
      PmicSlot<&O::TestStatusE>{"TestStatusE", R::Boolean, {}},
      PmicSlot<&O::ApplyIdFixup>{"ApplyIdFixup", R::Status, {}},
      PmicSlot<&O::ProgramAuxSequence>{"ProgramAuxSequence", R::Nothing, {}},
      PmicSlot<&O::ReservedA>{"ReservedA", R::Status, {}},
      PmicSlot<&O::SelectMode>{"SelectMode", R::Status, {"flag", nullptr}},
      PmicSlot<&O::ReadConversionA>{"ReadConversionA", R::Number, {}},
      PmicSlot<&O::ReadConversionB>{"ReadConversionB", R::Number, {}},
      PmicSlot<&O::GetStatusBitsA>{"GetStatusBitsA", R::Number, {}},
      PmicSlot<&O::GetStatusBitsB>{"GetStatusBitsB", R::Number, {}},
      PmicSlot<&O::GetDeviceId>{"GetDeviceId", R::Status, {"first", "second"}},
      PmicSlot<&O::ReservedB>{"ReservedB", R::Status, {}},
      PmicSlot<&O::GetValueIfValid>{"GetValueIfValid", R::Number, {}},
      PmicSlot<&O::CheckMeasurement>{"CheckMeasurement", R::Boolean, {}},
      PmicSlot<&O::ProgramAndVerify>{"ProgramAndVerify", R::Status, {}},
      PmicSlot<&O::GetValueRaw>{"GetValueRaw", R::Number, {}},
      PmicSlot<&O::ApplySettingsD>{"ApplySettingsD", R::Status, {}},
      PmicSlot<&O::DetectType>{"DetectType", R::Boolean, {"code", nullptr}},
      PmicSlot<&O::PeekEvents>{"PeekEvents", R::Status, {"events", nullptr}},
      PmicSlot<&O::ReadConversionC>{"ReadConversionC", R::Number, {}},
      PmicSlot<&O::Read32BitValue>{"Read32BitValue", R::Number, {}},
      PmicSlot<&O::Read24BitValue>{"Read24BitValue", R::Number, {}},
      PmicSlot<&O::ApplyTypeSettings>{"ApplyTypeSettings", R::Status, {"value", nullptr}},
      PmicSlot<&O::AcknowledgeEvents>{"AcknowledgeEvents", R::Number, {}},
      PmicSlot<&O::TestStatusF>{"TestStatusF", R::Boolean, {}});
}();

// Fails the build when the entry count differs from kPmicOperationSlotCount; the order and names
// of the entries are not checked.
static_assert(std::tuple_size_v<decltype(kPmicSlots)> == kPmicOperationSlotCount, "one entry per slot");

// Calls f(index, slot) for every slot in order.
template <typename F>
void ForEachPmicSlot(F&& f) {
  // std::apply spreads the tuple into a pack, so f is called on each slot with that slot's own
  // type.
  std::apply(
      [&](const auto&... slot) {
        // The comma fold evaluates left to right, so each slot's index is its position in the
        // tuple, counting from 0.
        size_t index = 0;
        (f(index++, slot), ...);
      },
      kPmicSlots);
}

}  // namespace vboard
