/*
 * Reads a scenario's expect section into an Expectations value, writes one back as JSON, and
 * checks one against a finished run. The readers take each key through ScenarioSection and report
 * a bad value with FailScenarioKey and a key path built with Key; each section's Check comes after
 * all its keys were read. CheckExpectations tests only what was stated, against the RunResult and
 * the run's trace events. It returns one ExpectationFailure per mismatch, so an empty list means
 * every expectation held.
 */
#include "vboard/expectations.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "vboard/scenario.h"
#include "vboard/scenario_section.h"
#include "vboard/session.h"
#include "vboard/trace_names.h"
#include "vboard/trace_table.h"

namespace vboard {
namespace expectations_detail {

using nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::ordered_json;

// These are the only names accepted for outcome and gate, and the only keys read under images;
// OneOf lists them in this order in the error text.
constexpr const char* kOutcomes[] = {"boot", "shutdown", "reset", "timeout", "image fault"};
constexpr const char* kImages[] = {"BatteryGate", "ChargerSetup"};
constexpr const char* kGateDecisions[] = {"disabled",           "charge sufficient", "waited until charged",
                                          "no graphics output", "shutdown",          "still waiting",
                                          "undecided"};

template <size_t N>
std::string OneOf(const char* const (&names)[N]) {
  std::string out;
  // For kImages the text is: expected one of "BatteryGate", "ChargerSetup".
  for (const char* name : names) out += (out.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  return "expected one of " + out;
}

template <size_t N>
std::string ReadName(const json& value, const std::string& key, const char* const (&names)[N]) {
  // Anything but a string from the list fails, including a number or a listed name in another
  // letter case.
  if (value.is_string() && std::find(std::begin(names), std::end(names), value.get<std::string>()) != std::end(names)) {
    return value.get<std::string>();
  }
  FailScenarioKey(key, OneOf(names));
}

std::string ReadText(const json& value, const std::string& key) {
  // An empty string is refused as well as a non-string.
  if (!value.is_string() || value.get<std::string>().empty()) FailScenarioKey(key, "expected a text");
  return value.get<std::string>();
}

std::vector<std::string> ReadTexts(const json& value, const std::string& key) {
  if (!value.is_array()) FailScenarioKey(key, "expected a list of texts");
  std::vector<std::string> out;
  // Each item is reported under its own index: the key with "[2]" appended for the third.
  for (size_t i = 0; i < value.size(); ++i) out.push_back(ReadText(value[i], key + "[" + std::to_string(i) + "]"));
  return out;
}

// "6/0x34" -> (6, 0x34)
std::pair<uint32_t, uint32_t> ReadDeviceLabel(const std::string& label, const std::string& key) {
  const size_t slash = label.find('/');
  // The label splits at its first slash, and each half is read as a JSON string by
  // ScenarioUnsigned, the controller up to 6 and the address up to 0x3FF.
  if (slash == std::string::npos) FailScenarioKey(key, "expected a device as \"controller/address\", e.g. \"6/0x34\"");
  const auto controller = static_cast<uint32_t>(ScenarioUnsigned(json(label.substr(0, slash)), key, 6));
  const auto address = static_cast<uint32_t>(ScenarioUnsigned(json(label.substr(slash + 1)), key, 0x3FF));
  return {controller, address};
}

std::vector<std::vector<uint8_t>> ReadWrites(const json& value, const std::string& key) {
  // "none" gives an empty list, which is also what a run with no matching writes produces, so the
  // two compare equal.
  if (value == "none") return {};
  if (value.is_object()) FailScenarioKey(key, "expected \"none\" or a list of writes, each [register, bytes...]");
  if (!value.is_array()) FailScenarioKey(key, "expected \"none\" or a list of writes, each [register, bytes...]");
  std::vector<std::vector<uint8_t>> writes;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string item = key + "[" + std::to_string(i) + "]";
    if (!value[i].is_array() || value[i].empty()) FailScenarioKey(item, "expected [register, bytes...]");
    std::vector<uint8_t> write;
    // Each write is [register, data...], every element at most 0xFF; its first byte lines up with
    // the register byte that WritesSeen puts first.
    for (const uint32_t b : ScenarioUnsignedList(value[i], item, 0xFF)) write.push_back(static_cast<uint8_t>(b));
    writes.push_back(write);
  }
  return writes;
}

CountRange ReadCount(const json& value, const std::string& key) {
  CountRange range;
  if (value.is_object()) {
    ScenarioSection s(value, key);
    const json* least = s.Find("at_least");
    const json* most = s.Find("at_most");
    if (least == nullptr && most == nullptr) FailScenarioKey(key, "expected a count, or \"at_least\" and/or \"at_most\"");
    // A bound left out keeps CountRange's default, and a stated at_most below at_least is refused.
    if (least != nullptr) range.at_least = ScenarioUnsigned(*least, s.Key("at_least"), UINT64_MAX);
    if (most != nullptr) range.at_most = ScenarioUnsigned(*most, s.Key("at_most"), UINT64_MAX);
    if (range.at_most && *range.at_most < range.at_least) FailScenarioKey(key, "\"at_most\" is below \"at_least\"");
    s.Check();
    return range;
  }
  // A plain number sets both bounds: 3 means exactly 3.
  range.at_least = ScenarioUnsigned(value, key, UINT64_MAX);
  range.at_most = range.at_least;
  return range;
}

std::string Hex(unsigned value) {
  char text[8];
  // Callers pass bytes, so "0x%02X" gives four characters such as "0x0A", which fit in text.
  std::snprintf(text, sizeof(text), "0x%02X", value);
  return text;
}

std::string WritesText(const std::vector<std::vector<uint8_t>>& writes) {
  if (writes.empty()) return "none";
  std::string out;
  for (const auto& write : writes) {
    std::string bytes;
    for (const uint8_t b : write) bytes += (bytes.empty() ? "" : " ") + Hex(b);
    // Writes {0x10, 0x01} and {0x11} read "[0x10 0x01], [0x11]".
    out += (out.empty() ? "[" : ", [") + bytes + "]";
  }
  return out;
}

std::string RangeText(const CountRange& range) {
  // Equal bounds print as one number; otherwise the text is "at least 2 and at most 5", or "at
  // least 2" with no upper bound.
  if (range.at_most && *range.at_most == range.at_least) return std::to_string(range.at_least);
  std::string out = "at least " + std::to_string(range.at_least);
  if (range.at_most) out += " and at most " + std::to_string(*range.at_most);
  return out;
}

// json's dump adds the quotes and escapes the text, so a quote or control character inside it
// shows plainly in a failure.
std::string Quoted(const std::string& text) { return json(text).dump(); }

// Each write a device acknowledged: on a controller's bus, and the
// bus-protocol requests that wrote without reading.
Expectations::DeviceWrites ReadDeviceWrites(const json& value, const std::string& key) {
  Expectations::DeviceWrites device;
  // A bare value is the writes list with no caller filter; the object form adds "by" and requires
  // "writes".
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

std::vector<std::vector<uint8_t>> WritesSeen(const std::vector<OrderedJson>& events, uint32_t controller,
                                             uint32_t address, const std::optional<std::string>& by) {
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& e : events) {
    // An event with no controller or address yields a null Json, which never equals a number, so
    // the event is skipped.
    const std::string kind = e.value("kind", "");
    if ((kind != "i2c" && kind != "i2c_bus_request") || e.value("controller", Json()) != controller ||
        e.value("address", Json()) != address) {
      continue;
    }
    // When by is given, only events whose caller CallerMatches accepts are counted.
    if (by && !CallerMatches(e.value("caller", ""), *by)) continue;
    std::vector<uint8_t> write;
    // An acknowledged i2c write gives its register byte, when it has one, then its data. A bus
    // request counts only when it read nothing and succeeded, and gives its write bytes. Reads,
    // unacknowledged writes and failed requests are skipped, and the writes keep the trace's
    // order.
    if (e["kind"] == "i2c" && e["op"] == "write" && e["ack"] == true) {
      if (!e["register"].is_null()) write.push_back(e["register"].get<uint8_t>());
      for (const auto& b : e["data"]) write.push_back(b.get<uint8_t>());
    } else if (e["kind"] == "i2c_bus_request" && e["read_length"] == 0 && e["status"] == "EFI_SUCCESS") {
      for (const auto& b : e["write"]) write.push_back(b.get<uint8_t>());
    } else {
      continue;
    }
    writes.push_back(write);
  }
  return writes;
}

std::vector<std::string> ConsoleLines(const std::string& transcript) {
  std::vector<std::string> lines;
  std::istringstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    // Every carriage return is removed, so lines written with CRLF compare and print without it.
    std::erase(line, '\r');
    lines.push_back(line);
  }
  return lines;
}

}  // namespace expectations_detail

using namespace expectations_detail;

// Counts one per stated scalar key and one per entry of each list or map: an outcome and two
// console texts count 3, while pmic_calls counts once however long it is.
size_t Expectations::Count() const {
  return (outcome ? 1 : 0) + (outcome_reason ? 1 : 0) + images.size() + (gate_given ? 1 : 0) + i2c_writes.size() +
         console.size() + console_absent.size() + (pmic_calls ? 1 : 0) + trace_counts.size();
}

OrderedJson Expectations::ToJson() const {
  OrderedJson out = OrderedJson::object();
  if (outcome) out["outcome"] = *outcome;
  if (outcome_reason) out["outcome_reason"] = *outcome_reason;
  if (!images.empty()) out["images"] = images;
  // A gate stated as null is written back as null, keeping it apart from a gate that was not
  // stated.
  if (gate_given) out["gate"] = gate ? OrderedJson(*gate) : OrderedJson(nullptr);
  if (!i2c_writes.empty()) {
    OrderedJson devices = OrderedJson::object();
    for (const auto& [device, expected] : i2c_writes) {
      OrderedJson list = expected.writes.empty() ? OrderedJson("none") : OrderedJson::array();
      for (const auto& write : expected.writes) {
        OrderedJson bytes = OrderedJson::array();
        for (const uint8_t b : write) bytes.push_back(Hex(b));
        list.push_back(bytes);
      }
      const std::string label = I2cDeviceLabel(device.first, device.second);
      // Bytes are written as hex texts; a device with a caller filter gets the object form, the
      // others the bare list or "none".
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
      // Equal bounds are written as the plain number, which ReadCount reads back as an exact
      // count.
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
    for (const char* name : kImages) {
      // Only the names in kImages are looked up here, each status read as text.
      if (const json* status = images.Find(name)) expect.images[name] = ReadText(*status, images.Key(name));
    }
    images.Check();
  }
  if (const json* v = s.Find("gate")) {
    // gate_given records that the key was present; gate stays unset for null, which expects
    // BatteryGate not to have run.
    expect.gate_given = true;
    if (!v->is_null()) expect.gate = ReadName(*v, s.Key("gate"), kGateDecisions);
  }
  if (const json* v = s.Find("i2c_writes")) {
    if (!v->is_object()) FailScenarioKey(s.Key("i2c_writes"), "expected {\"controller/address\": writes}");
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string key = s.Key("i2c_writes") + "." + it.key();
      // Entries are keyed by the (controller, address) pair, so two labels that read as the same
      // pair leave one entry, the one read last.
      expect.i2c_writes[ReadDeviceLabel(it.key(), key)] = ReadDeviceWrites(*it, key);
    }
  }
  if (const json* v = s.Find("console")) expect.console = ReadTexts(*v, s.Key("console"));
  if (const json* v = s.Find("console_absent")) expect.console_absent = ReadTexts(*v, s.Key("console_absent"));
  if (const json* v = s.Find("pmic_calls")) {
    if (!v->is_array()) FailScenarioKey(s.Key("pmic_calls"), "expected a list of results, e.g. [\"EFI_SUCCESS\"]");
    // The list is kept as JSON values and compared whole, order included, with the results of the
    // PMIC calls.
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

std::string ExpectationFailure::Text() const { return key + ": expected " + expected + ", saw " + seen; }

std::vector<ExpectationFailure> CheckExpectations(const Expectations& expect, const RunResult& result,
                                                  const std::vector<OrderedJson>& events) {
  std::vector<ExpectationFailure> failed;
  const std::string outcome = OutcomeName(result.outcome);
  if (expect.outcome && *expect.outcome != outcome) {
    // The saw part carries the run's reason in parentheses.
    failed.push_back({"expect.outcome", Quoted(*expect.outcome), Quoted(outcome) + " (" + result.outcome_reason + ")"});
  }
  // The expected reason only has to appear somewhere inside the run's reason.
  if (expect.outcome_reason && result.outcome_reason.find(*expect.outcome_reason) == std::string::npos) {
    failed.push_back({"expect.outcome_reason", "a reason holding " + Quoted(*expect.outcome_reason),
                      Quoted(result.outcome_reason)});
  }
  for (const auto& [name, status] : expect.images) {
    std::string seen = "(not run)";
    for (const auto& image : result.images) {
      // An image the run did not list reads "(not run)"; one listed twice is judged by its last
      // listing.
      if (image.name == name) seen = ImageStatusText(image, result.outcome);
    }
    if (seen != status) failed.push_back({"expect.images." + name, Quoted(status), Quoted(seen)});
  }
  if (expect.gate_given) {
    const std::string seen = result.gate.is_null() ? "null (BatteryGate did not run)"
                                                   : Quoted(result.gate["decision"]) + " (" +
                                                         result.gate["reason"].get<std::string>() + ")";
    // With a decision expected, the run must have a gate whose decision equals it; with null
    // expected, the run must have no gate.
    const bool held = expect.gate ? !result.gate.is_null() && result.gate["decision"] == *expect.gate
                                  : result.gate.is_null();
    if (!held) failed.push_back({"expect.gate", expect.gate ? Quoted(*expect.gate) : "null", seen});
  }
  for (const auto& [device, expected] : expect.i2c_writes) {
    const auto seen = WritesSeen(events, device.first, device.second, expected.by);
    // The seen writes must equal the expected ones exactly, in count, order and bytes.
    if (seen != expected.writes) {
      const std::string by = expected.by ? " by " + *expected.by : "";
      failed.push_back({"expect.i2c_writes." + I2cDeviceLabel(device.first, device.second),
                        WritesText(expected.writes) + by, WritesText(seen) + by});
    }
  }
  const std::vector<std::string> lines = ConsoleLines(result.console);
  for (size_t i = 0; i < expect.console.size(); ++i) {
    const std::string& text = expect.console[i];
    // A console expectation holds when any line contains the text.
    const bool found = std::any_of(lines.begin(), lines.end(),
                                   [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    if (!found) {
      failed.push_back({"expect.console[" + std::to_string(i) + "]", "a console line holding " + Quoted(text),
                        "none among " + std::to_string(lines.size()) + " console lines"});
    }
  }
  for (size_t i = 0; i < expect.console_absent.size(); ++i) {
    const std::string& text = expect.console_absent[i];
    for (size_t n = 0; n < lines.size(); ++n) {
      if (lines[n].find(text) == std::string::npos) continue;
      // Only the first line holding a forbidden text is reported, numbered from 1.
      failed.push_back({"expect.console_absent[" + std::to_string(i) + "]", "no console line holding " + Quoted(text),
                        "console line " + std::to_string(n + 1) + ": " + Quoted(lines[n])});
      break;
    }
  }
  if (expect.pmic_calls) {
    json seen = json::array();
    // Each result goes through dump and parse to become a plain json value comparable with the
    // expectation; a call with no result adds null.
    for (const auto& call : result.pmic_calls) seen.push_back(json::parse(call.value("result", OrderedJson()).dump()));
    if (seen != json(*expect.pmic_calls)) failed.push_back({"expect.pmic_calls", json(*expect.pmic_calls).dump(), seen.dump()});
  }
  for (const auto& [kind, range] : expect.trace_counts) {
    const auto it = result.trace_kinds.find(kind);
    // A kind never traced counts 0, so a bound of at most 0 holds for it.
    const uint64_t seen = it == result.trace_kinds.end() ? 0 : it->second;
    if (seen < range.at_least || (range.at_most && seen > *range.at_most)) {
      failed.push_back({"expect.trace_counts." + kind, RangeText(range), std::to_string(seen)});
    }
  }
  return failed;
}

}  // namespace vboard
