/*
 * Reads a scenario's "expect" section into Expectations, and writes Expectations back as JSON.
 * Each reader checks one value's shape and reports a bad one through FailScenarioKey with the key
 * path, e.g. an index for a list item or a device label under i2c_writes. Objects go through
 * ScenarioSection: their known keys are found one by one and Check closes the section after them.
 * ToJson writes the short forms back: an exact count as a number, an empty list of writes as
 * "none", a device without "by" as its bare list.
 */
#include "vboard/scenario/expectations.h"

#include <algorithm>

#include "vboard/base/scenario_section.h"
#include "vboard/trace/trace_names.h"

namespace vboard {
namespace expectations_detail {

using nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* kOutcomes[] = {"boot", "shutdown", "reset", "timeout", "image fault"};
constexpr const char* kImages[] = {"BatteryGate", "ChargerSetup"};
constexpr const char* kGateDecisions[] = {"disabled",           "charge sufficient", "waited until charged",
                                          "no graphics output", "shutdown",          "still waiting",
                                          "undecided"};

template <size_t N>
std::string OneOf(const char* const (&names)[N]) {
  std::string out;
  for (const char* name : names) out += (out.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  return "expected one of " + out;
}

template <size_t N>
std::string ReadName(const json& value, const std::string& key, const char* const (&names)[N]) {
  // Only an exact, case-sensitive match of a listed name is accepted. Nothing is returned after
  // FailScenarioKey, so this reader relies on it not returning.
  if (value.is_string() && std::find(std::begin(names), std::end(names), value.get<std::string>()) != std::end(names)) {
    return value.get<std::string>();
  }
  FailScenarioKey(key, OneOf(names));
}

std::string ReadText(const json& value, const std::string& key) {
  // An empty string is refused as well as a value that is not a string.
  if (!value.is_string() || value.get<std::string>().empty()) FailScenarioKey(key, "expected a text");
  return value.get<std::string>();
}

std::vector<std::string> ReadTexts(const json& value, const std::string& key) {
  if (!value.is_array()) FailScenarioKey(key, "expected a list of texts");
  std::vector<std::string> out;
  // Each item is checked with its index in the key, e.g. "…console[2]", so errors point at the bad
  // entry.
  for (size_t i = 0; i < value.size(); ++i) out.push_back(ReadText(value[i], key + "[" + std::to_string(i) + "]"));
  return out;
}

// "6/0x34" -> (6, 0x34)
std::pair<uint32_t, uint32_t> ReadDeviceLabel(const std::string& label, const std::string& key) {
  // The label splits at its first slash; each side is parsed from a JSON string by
  // ScenarioUnsigned, the controller with limit 6 and the address with limit 0x3FF.
  const size_t slash = label.find('/');
  if (slash == std::string::npos) FailScenarioKey(key, "expected a device as \"controller/address\", e.g. \"6/0x34\"");
  const auto controller = static_cast<uint32_t>(ScenarioUnsigned(json(label.substr(0, slash)), key, 6));
  const auto address = static_cast<uint32_t>(ScenarioUnsigned(json(label.substr(slash + 1)), key, 0x3FF));
  return {controller, address};
}

std::vector<std::vector<uint8_t>> ReadWrites(const json& value, const std::string& key) {
  // "none" and an empty list both mean no writes; ToJson always writes them back as "none".
  if (value == "none") return {};
  // An object gets the same message as any other non-list; the object form with "by" is handled
  // only at device level, by ReadDeviceWrites.
  if (value.is_object()) FailScenarioKey(key, "expected \"none\" or a list of writes, each [register, bytes...]");
  if (!value.is_array()) FailScenarioKey(key, "expected \"none\" or a list of writes, each [register, bytes...]");
  std::vector<std::vector<uint8_t>> writes;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string item = key + "[" + std::to_string(i) + "]";
    // Each write needs at least its register; every element is limited to 0xFF, e.g. [0x10, 0x01,
    // 0x02] is register 0x10 then two bytes.
    if (!value[i].is_array() || value[i].empty()) FailScenarioKey(item, "expected [register, bytes...]");
    std::vector<uint8_t> write;
    for (const uint32_t b : ScenarioUnsignedList(value[i], item, 0xFF)) write.push_back(static_cast<uint8_t>(b));
    writes.push_back(write);
  }
  return writes;
}

CountRange ReadCount(const json& value, const std::string& key) {
  CountRange range;
  // The object form needs at least one bound; "at_most" below "at_least", e.g. {"at_least": 3,
  // "at_most": 2}, is refused.
  if (value.is_object()) {
    ScenarioSection s(value, key);
    const json* least = s.Find("at_least");
    const json* most = s.Find("at_most");
    if (least == nullptr && most == nullptr) FailScenarioKey(key, "expected a count, or \"at_least\" and/or \"at_most\"");
    if (least != nullptr) range.at_least = ScenarioUnsigned(*least, s.Key("at_least"), UINT64_MAX);
    if (most != nullptr) range.at_most = ScenarioUnsigned(*most, s.Key("at_most"), UINT64_MAX);
    if (range.at_most && *range.at_most < range.at_least) FailScenarioKey(key, "\"at_most\" is below \"at_least\"");
    s.Check();
    return range;
  }
  // A plain number is an exact count: 3 gives at_least 3 and at_most 3.
  range.at_least = ScenarioUnsigned(value, key, UINT64_MAX);
  range.at_most = range.at_least;
  return range;
}

Expectations::DeviceWrites ReadDeviceWrites(const json& value, const std::string& key) {
  Expectations::DeviceWrites device;
  // A bare "none" or list is the form without "by"; the object form needs "writes" and may add
  // "by".
  if (!value.is_object()) {
    device.writes = ReadWrites(value, key);
    return device;
  }
  ScenarioSection s(value, key);
  if (const json* by = s.Find("by")) device.by = ReadText(*by, s.Key("by"));
  const json* writes = s.Find("writes");
  if (writes == nullptr) FailScenarioKey(s.Key("writes"), "expected \"none\" or a list of writes");
  device.writes = ReadWrites(*writes, s.Key("writes"));
  s.Check();
  return device;
}

}  // namespace expectations_detail

using namespace expectations_detail;

// Each given item counts once: every image status, device, console text, absent text and trace
// kind, plus one each for outcome, outcome_reason, gate and pmic_calls. E.g. an outcome, two
// console texts and one device make 4.
size_t Expectations::Count() const {
  return (outcome ? 1 : 0) + (outcome_reason ? 1 : 0) + images.size() + (gate_given ? 1 : 0) + i2c_writes.size() +
         console.size() + console_absent.size() + (pmic_calls ? 1 : 0) + trace_counts.size();
}

OrderedJson Expectations::ToJson() const {
  OrderedJson out = OrderedJson::object();
  if (outcome) out["outcome"] = *outcome;
  if (outcome_reason) out["outcome_reason"] = *outcome_reason;
  if (!images.empty()) out["images"] = images;
  // gate_given is kept apart from gate so an explicit null is written back as null, while a
  // missing gate writes nothing.
  if (gate_given) out["gate"] = gate ? OrderedJson(*gate) : OrderedJson(nullptr);
  if (!i2c_writes.empty()) {
    OrderedJson devices = OrderedJson::object();
    for (const auto& [device, expected] : i2c_writes) {
      OrderedJson list = expected.writes.empty() ? OrderedJson("none") : OrderedJson::array();
      for (const auto& write : expected.writes) {
        OrderedJson bytes = OrderedJson::array();
        for (const uint8_t b : write) bytes.push_back(HexByte(b));
        list.push_back(bytes);
      }
      const std::string label = I2cDeviceLabel(device.first, device.second);
      // A device with "by" is written in the object form, any other as its bare list, the two
      // forms ReadDeviceWrites reads.
      devices[label] = expected.by ? OrderedJson{{"by", *expected.by}, {"writes", list}} : list;
    }
    out["i2c_writes"] = devices;
  }
  if (!console.empty()) out["console"] = console;
  if (!console_absent.empty()) out["console_absent"] = console_absent;
  if (pmic_calls) out["pmic_calls"] = *pmic_calls;
  if (!trace_counts.empty()) {
    OrderedJson counts = OrderedJson::object();
    for (const auto& [kind, range] : trace_counts) {
      // An exact range is written as a plain number, e.g. {3, 3} gives 3, while {2, no upper
      // bound} gives {"at_least": 2}.
      if (range.at_most && *range.at_most == range.at_least) {
        counts[kind] = range.at_least;
        continue;
      }
      OrderedJson bounds = {{"at_least", range.at_least}};
      if (range.at_most) bounds["at_most"] = *range.at_most;
      counts[kind] = bounds;
    }
    out["trace_counts"] = counts;
  }
  return out;
}

Expectations ParseExpectations(const json& value) {
  Expectations expect;
  ScenarioSection s(value, "expect");
  if (const json* v = s.Find("outcome")) expect.outcome = ReadName(*v, s.Key("outcome"), kOutcomes);
  if (const json* v = s.Find("outcome_reason")) expect.outcome_reason = ReadText(*v, s.Key("outcome_reason"));
  if (const json* v = s.Find("images")) {
    ScenarioSection images(*v, s.Key("images"));
    // Only the names in kImages are looked up in images.
    for (const char* name : kImages) {
      if (const json* status = images.Find(name)) expect.images[name] = ReadText(*status, images.Key(name));
    }
    images.Check();
  }
  if (const json* v = s.Find("gate")) {
    expect.gate_given = true;
    if (!v->is_null()) expect.gate = ReadName(*v, s.Key("gate"), kGateDecisions);
  }
  if (const json* v = s.Find("i2c_writes")) {
    if (!v->is_object()) FailScenarioKey(s.Key("i2c_writes"), "expected {\"controller/address\": writes}");
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string key = s.Key("i2c_writes") + "." + it.key();
      // Two labels that parse to the same controller and address share one entry, and the later
      // one's writes replace the earlier.
      expect.i2c_writes[ReadDeviceLabel(it.key(), key)] = ReadDeviceWrites(*it, key);
    }
  }
  if (const json* v = s.Find("console")) expect.console = ReadTexts(*v, s.Key("console"));
  if (const json* v = s.Find("console_absent")) expect.console_absent = ReadTexts(*v, s.Key("console_absent"));
  if (const json* v = s.Find("pmic_calls")) {
    if (!v->is_array()) FailScenarioKey(s.Key("pmic_calls"), "expected a list of results, e.g. [\"EFI_SUCCESS\"]");
    // Only the list shape is checked here; the entries are kept as given.
    expect.pmic_calls = std::vector<json>(v->begin(), v->end());
  }
  if (const json* v = s.Find("trace_counts")) {
    if (!v->is_object()) FailScenarioKey(s.Key("trace_counts"), "expected {\"kind\": count}");
    for (auto it = v->begin(); it != v->end(); ++it) {
      expect.trace_counts[it.key()] = ReadCount(*it, s.Key("trace_counts") + "." + it.key());
    }
  }
  s.Check();
  return expect;
}

}  // namespace vboard
