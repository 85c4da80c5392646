/*
 * Turns the PMIC slot list into a table the runner can call, and checks a scenario's pmic_calls
 * against that table. Slots() builds the table once, on first use, by passing each PmicSlot
 * through MakeEntry. MakeEntry reads the parameter types of the slot's member function pointer to
 * learn which parameters are out-parameters and how large a value each can hold. Each entry's
 * invoke copies a PmicCall's arguments into typed locals, calls the image code through
 * CallImageCode, formats the result and writes out-parameters into a JSON object by name.
 * ParsePmicCalls uses the same table, so a list accepted when the scenario is read matches what
 * invoke is later given.
 */
#include "vboard/scenario/pmic_call_list.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "vboard/base/scenario_section.h"
#include "vboard/executor/image_executor.h"

namespace vboard {
namespace {

using nlohmann::json;

using TableFn = EFI_STATUS (*)(const RegisterInitEntry*, UINT32);

// A parameter passed by value is an input, and its largest value is that of its own type.
template <typename T>
struct ParamTraits {
  static constexpr bool out = false;
  static constexpr uint64_t max = std::numeric_limits<T>::max();
};
// A pointer parameter is an out-parameter, and the bound applies to the value it points to; for a
// UINT8* the bound is 255.
template <typename T>
struct ParamTraits<T*> {
  static constexpr bool out = true;
  static constexpr uint64_t max = std::numeric_limits<T>::max();
};

// One argument as the handler takes it: a value, or the address of an
// out-parameter that is reported after the call.
template <typename T>
struct Arg {
  T value;
  T Get() { return value; }
  void Report(const char*, Json*) const {}
};
template <typename T>
struct Arg<T*> {
  // The pointee lives here, so the image writes into it and Report reads it back; an argument the
  // scenario gave becomes its starting value.
  T value;
  T* Get() { return &value; }
  void Report(const char* name, Json* out) const { (*out)[name] = value; }
};

// Status becomes its EFI status name, Boolean becomes "TRUE" for any nonzero value (2 gives
// "TRUE") and "FALSE" for 0, and Number stays the plain number; Nothing, or any value outside the
// enum, gives null.
Json FormatResult(PmicResult kind, uint64_t value) {
  switch (kind) {
    case PmicResult::Status: return StatusName(value);
    case PmicResult::Boolean: return value != 0 ? "TRUE" : "FALSE";
    case PmicResult::Number: return value;
    case PmicResult::Nothing: break;
  }
  return nullptr;
}

template <typename R, typename... P, size_t... I>
Json InvokeWith(R (*fn)(P...), const PmicSlotEntry& slot, const PmicCall& call, Json* out, std::index_sequence<I...>) {
  (void)call;
  (void)out;
  // A parameter the scenario left out starts at 0; each argument is cast to the parameter's type
  // (or its pointee's), which ParsePmicCalls has already bounded by that type's maximum.
  std::tuple<Arg<P>...> args{
      Arg<P>{static_cast<std::remove_pointer_t<P>>(I < call.args.size() ? call.args[I] : 0)}...};
  Json result = nullptr;
  if constexpr (std::is_void_v<R>) {
    CallImageCode(fn, std::get<I>(args).Get()...);
  } else {
    result = FormatResult(slot.result, static_cast<uint64_t>(CallImageCode(fn, std::get<I>(args).Get()...)));
  }
  (std::get<I>(args).Report(slot.params[I].name, out), ...);
  return result;
}

// The member pointer is a template argument, not a captured value, so the lambdas below capture
// nothing and convert to the plain function pointers PmicSlotEntry stores.
template <auto Member>
PmicSlotEntry MakeEntry(const PmicSlot<Member>& slot) {
  using Fn = std::remove_cvref_t<decltype(std::declval<const PmicOperations&>().*Member)>;
  // A slot takes a table exactly when its member has TableFn's type; params stays empty for such a
  // slot.
  PmicSlotEntry entry{slot.name, slot.result, std::is_same_v<Fn, TableFn>, {}, nullptr, nullptr};
  entry.is_null = [](const PmicOperations& ops) { return ops.*Member == nullptr; };
  if constexpr (std::is_same_v<Fn, TableFn>) {
    entry.invoke = [](const PmicOperations& ops, const PmicSlotEntry& s, const PmicCall& call, Json*) {
      return FormatResult(s.result, static_cast<uint64_t>(CallImageCode(ops.*Member, call.table.data(),
                                                                         static_cast<UINT32>(call.table.size()))));
    };
  } else {
    // Called with a null pointer of type Fn only so the lambda can deduce the return and parameter
    // types, and nothing is called. One spec is pushed per parameter in order, named from the
    // slot's params at the same position.
    [&]<typename R, typename... P>(R (*)(P...)) {
      size_t i = 0;
      (void)i;
      ((entry.params.push_back({slot.params[i], ParamTraits<P>::out, ParamTraits<P>::max}), ++i), ...);
    }(static_cast<Fn>(nullptr));
    entry.invoke = [](const PmicOperations& ops, const PmicSlotEntry& s, const PmicCall& call, Json* out) {
      // Deduces the handler's signature from the member itself and hands InvokeWith one index per
      // parameter.
      return [&]<typename R, typename... P>(R (*fn)(P...)) {
        return InvokeWith(fn, s, call, out, std::index_sequence_for<P...>{});
      }(ops.*Member);
    };
  }
  return entry;
}

// Built on the first call, in kPmicSlots order, and kept for the program's life, so pointers from
// FindPmicSlot stay valid.
const std::vector<PmicSlotEntry>& Slots() {
  static const std::vector<PmicSlotEntry> slots = [] {
    std::vector<PmicSlotEntry> out;
    ForEachPmicSlot([&](size_t, const auto& slot) { out.push_back(MakeEntry(slot)); });
    return out;
  }();
  return slots;
}

// Formats parameters for error texts: register and an out-parameter value give "[register, value
// (out)]".
std::string ParamList(const PmicSlotEntry& slot) {
  std::string list;
  for (const PmicParamSpec& p : slot.params) list += std::string(list.empty() ? "" : ", ") + p.name + (p.out ? " (out)" : "");
  return "[" + list + "]";
}

const PmicSlotEntry& SlotByName(const json& name, const std::string& key) {
  if (!name.is_string()) FailScenarioKey(key, "expected an operation name");
  const PmicSlotEntry* slot = FindPmicSlot(name.get<std::string>());
  if (slot == nullptr) FailScenarioKey(key, "unknown PMIC operation \"" + name.get<std::string>() + "\"");
  return *slot;
}

// Each entry must be a four-element array: register and mode may reach UINT32_MAX, mask and value
// 0xFF, and an error names the element, such as pmic_calls[2].table[0][3].
std::vector<RegisterInitEntry> ParseTable(const json& value, const std::string& key) {
  if (!value.is_array()) FailScenarioKey(key, "expected a list of [register, mode, mask, value]");
  std::vector<RegisterInitEntry> table;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string entry_key = key + "[" + std::to_string(i) + "]";
    const json& e = value[i];
    if (!e.is_array() || e.size() != 4) FailScenarioKey(entry_key, "expected [register, mode, mask, value]");
    table.push_back(RegisterInitEntry{
        static_cast<UINT32>(ScenarioUnsigned(e[0], entry_key + "[0]", UINT32_MAX)),
        static_cast<UINT32>(ScenarioUnsigned(e[1], entry_key + "[1]", UINT32_MAX)),
        static_cast<UINT8>(ScenarioUnsigned(e[2], entry_key + "[2]", 0xFF)),
        static_cast<UINT8>(ScenarioUnsigned(e[3], entry_key + "[3]", 0xFF)),
    });
  }
  return table;
}

// More arguments than parameters always fail; fewer pass only when each parameter left out is an
// out-parameter. With (register, value out), [5] passes and [] fails, and a table slot accepts
// only no args.
void CheckArgs(const PmicSlotEntry& slot, const PmicCall& call, const std::string& key) {
  if (call.args.size() > slot.params.size()) {
    FailScenarioKey(key, slot.name + std::string(" takes ") + std::to_string(slot.params.size()) + " argument(s) " +
                  ParamList(slot));
  }
  for (size_t i = call.args.size(); i < slot.params.size(); ++i) {
    if (!slot.params[i].out) FailScenarioKey(key, slot.name + std::string(" needs args ") + ParamList(slot));
  }
}

}  // namespace

const PmicSlotEntry* FindPmicSlot(const std::string& name) {
  for (const PmicSlotEntry& slot : Slots()) {
    if (name == slot.name) return &slot;
  }
  return nullptr;
}

// A bare string is a call with no arguments, so it passes only for a slot whose parameters are all
// out-parameters, or for a table slot with an empty table.
std::vector<PmicCall> ParsePmicCalls(const json& calls, const std::vector<std::string>& images) {
  if (!calls.is_array()) FailScenarioKey("pmic_calls", "expected a list of operations");
  std::vector<PmicCall> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string key = "pmic_calls[" + std::to_string(i) + "]";
    const json& entry = calls[i];
    PmicCall call;
    if (entry.is_string()) {
      const PmicSlotEntry& slot = SlotByName(entry, key);
      call.op = slot.name;
      CheckArgs(slot, call, key);
      out.push_back(call);
      continue;
    }
    if (!entry.is_object()) FailScenarioKey(key, "expected an operation name or {\"op\": NAME, \"args\": [...]}");
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      if (it.key() != "op" && it.key() != "args" && it.key() != "table" && it.key() != "image") {
        FailScenarioKey(key + "." + it.key(), "unknown key");
      }
    }
    if (!entry.contains("op")) FailScenarioKey(key + ".op", "missing");
    const PmicSlotEntry& slot = SlotByName(entry["op"], key + ".op");
    call.op = slot.name;
    if (entry.contains("image")) {
      const json& image = entry["image"];
      // The image must be named, whole, in the scenario's load list.
      if (!image.is_string() || std::find(images.begin(), images.end(), image.get<std::string>()) == images.end()) {
        FailScenarioKey(key + ".image", "expected the name of an image the scenario loads");
      }
      call.image = image.get<std::string>();
    }
    if (entry.contains("table")) {
      // A table goes only to a slot that takes one, and args are refused for such a slot, so a
      // call never carries both.
      if (!slot.takes_table) FailScenarioKey(key + ".table", std::string("only ApplyInitTable takes a table, not ") + slot.name);
      call.table = ParseTable(entry["table"], key + ".table");
    }
    if (entry.contains("args")) {
      const std::string args_key = key + ".args";
      if (slot.takes_table) FailScenarioKey(args_key, "ApplyInitTable takes {\"table\": [[register, mode, mask, value], ...]}");
      const json& args = entry["args"];
      if (!args.is_array()) FailScenarioKey(args_key, "expected a list of numbers");
      for (size_t a = 0; a < args.size(); ++a) {
        // An argument past the last parameter is bounded by UINT64_MAX here and then refused by
        // CheckArgs, which reports the parameter count.
        const uint64_t max = a < slot.params.size() ? slot.params[a].max : UINT64_MAX;
        call.args.push_back(ScenarioUnsigned(args[a], args_key + "[" + std::to_string(a) + "]", max));
      }
    }
    // Runs even when args is absent, so a slot with an input parameter needs args.
    CheckArgs(slot, call, key + ".args");
    out.push_back(call);
  }
  return out;
}

}  // namespace vboard
