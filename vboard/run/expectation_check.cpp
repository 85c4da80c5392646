/*
 * Compares a run's result and trace events with the scenario's expect section. It returns one
 * ExpectationFailure for each expectation that did not hold, giving the key and readable expected
 * and seen text. The checks are independent of one another and run in a fixed order: outcome,
 * outcome reason, images, gate, I2C writes, console lines wanted and unwanted, PMIC call results,
 * and trace counts. An empty result means every stated expectation held.
 */
#include "vboard/run/expectation_check.h"

#include <algorithm>
#include <sstream>

#include "vboard/run/session.h"
#include "vboard/trace/trace_names.h"
#include "vboard/trace/trace_table.h"

namespace vboard {
namespace {

using nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Each write is shown in brackets, its bytes separated by spaces through HexByte; an empty list
// reads "none".
std::string WritesText(const std::vector<std::vector<uint8_t>>& writes) {
  if (writes.empty()) return "none";
  std::string out;
  for (const auto& write : writes) {
    std::string bytes;
    for (const uint8_t b : write) bytes += (bytes.empty() ? "" : " ") + HexByte(b);
    out += (out.empty() ? "[" : ", [") + bytes + "]";
  }
  return out;
}

// A range of 2 to 2 reads "2"; 1 with no upper bound reads "at least 1"; 1 to 3 reads "at least 1
// and at most 3".
std::string RangeText(const CountRange& range) {
  if (range.at_most && *range.at_most == range.at_least) return std::to_string(range.at_least);
  std::string out = "at least " + std::to_string(range.at_least);
  if (range.at_most) out += " and at most " + std::to_string(*range.at_most);
  return out;
}

// JSON serialisation adds the quotes and escapes any quote or control character inside the text.
std::string Quoted(const std::string& text) { return json(text).dump(); }

// Each write a device acknowledged: on a controller's bus, and the
// bus-protocol requests that wrote without reading.
std::vector<std::vector<uint8_t>> WritesSeen(const std::vector<OrderedJson>& events, uint32_t controller,
                                             uint32_t address, const std::optional<std::string>& by) {
  // Controller and address are compared as JSON values, so an event that lacks them compares null
  // against a number and is skipped.
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& e : events) {
    const std::string kind = e.value("kind", "");
    if ((kind != "i2c" && kind != "i2c_bus_request") || e.value("controller", OrderedJson()) != controller ||
        e.value("address", OrderedJson()) != address) {
      continue;
    }
    if (by && !CallerMatches(e.value("caller", ""), *by)) continue;
    std::vector<uint8_t> write;
    // A raw bus event counts only as an acknowledged write, with its register byte first when one
    // is present.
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

// Strips carriage returns so CRLF console output matches. std::getline yields no extra empty line
// after a final newline.
std::vector<std::string> ConsoleLines(const std::string& transcript) {
  std::vector<std::string> lines;
  std::istringstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    std::erase(line, '\r');
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string ExpectationFailure::Text() const { return key + ": expected " + expected + ", saw " + seen; }

std::vector<ExpectationFailure> CheckExpectations(const Expectations& expect, const RunResult& result,
                                                  const std::vector<OrderedJson>& events) {
  std::vector<ExpectationFailure> failed;
  const std::string outcome = OutcomeName(result.outcome);
  if (expect.outcome && *expect.outcome != outcome) {
    // The seen text carries the run's outcome reason, to explain the outcome.
    failed.push_back({"expect.outcome", Quoted(*expect.outcome), Quoted(outcome) + " (" + result.outcome_reason + ")"});
  }
  if (expect.outcome_reason && result.outcome_reason.find(*expect.outcome_reason) == std::string::npos) {
    failed.push_back({"expect.outcome_reason", "a reason holding " + Quoted(*expect.outcome_reason),
                      Quoted(result.outcome_reason)});
  }
  for (const auto& [name, status] : expect.images) {
    // An image missing from the result reads "(not run)"; if a name appears twice, the last entry
    // wins.
    std::string seen = "(not run)";
    for (const auto& image : result.images) {
      if (image.name == name) seen = ImageStatusText(image, result.outcome);
    }
    if (seen != status) failed.push_back({"expect.images." + name, Quoted(status), Quoted(seen)});
  }
  // gate_given separates an expected null gate, which holds only when BatteryGate did not run,
  // from no gate expectation at all.
  if (expect.gate_given) {
    const std::string seen = result.gate.is_null() ? "null (BatteryGate did not run)"
                                                   : Quoted(result.gate["decision"]) + " (" +
                                                         result.gate["reason"].get<std::string>() + ")";
    const bool held = expect.gate ? !result.gate.is_null() && result.gate["decision"] == *expect.gate
                                  : result.gate.is_null();
    if (!held) failed.push_back({"expect.gate", expect.gate ? Quoted(*expect.gate) : "null", seen});
  }
  for (const auto& [device, expected] : expect.i2c_writes) {
    const auto seen = WritesSeen(events, device.first, device.second, expected.by);
    // The writes must match exactly, including their count and order, not just contain the
    // expected ones.
    if (seen != expected.writes) {
      const std::string by = expected.by ? " by " + *expected.by : "";
      failed.push_back({"expect.i2c_writes." + I2cDeviceLabel(device.first, device.second),
                        WritesText(expected.writes) + by, WritesText(seen) + by});
    }
  }
  const std::vector<std::string> lines = ConsoleLines(result.console);
  // Each expected text may appear anywhere inside any console line; there is no order between
  // entries.
  for (size_t i = 0; i < expect.console.size(); ++i) {
    const std::string& text = expect.console[i];
    const bool found = std::any_of(lines.begin(), lines.end(),
                                   [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    if (!found) {
      failed.push_back({"expect.console[" + std::to_string(i) + "]", "a console line holding " + Quoted(text),
                        "none among " + std::to_string(lines.size()) + " console lines"});
    }
  }
  for (size_t i = 0; i < expect.console_absent.size(); ++i) {
    const std::string& text = expect.console_absent[i];
    // Only the first offending line is reported, numbered from 1.
    for (size_t n = 0; n < lines.size(); ++n) {
      if (lines[n].find(text) == std::string::npos) continue;
      failed.push_back({"expect.console_absent[" + std::to_string(i) + "]", "no console line holding " + Quoted(text),
                        "console line " + std::to_string(n + 1) + ": " + Quoted(lines[n])});
      break;
    }
  }
  if (expect.pmic_calls) {
    json seen = json::array();
    // Round-tripping through text turns ordered_json into plain json, so the comparison ignores
    // key order in objects. A call without a result is taken as null.
    for (const auto& call : result.pmic_calls) seen.push_back(json::parse(call.value("result", OrderedJson()).dump()));
    if (seen != json(*expect.pmic_calls)) failed.push_back({"expect.pmic_calls", json(*expect.pmic_calls).dump(), seen.dump()});
  }
  for (const auto& [kind, range] : expect.trace_counts) {
    const auto it = result.trace_kinds.find(kind);
    // A kind that never occurred counts as 0, so an at-least-0 range holds for it.
    const uint64_t seen = it == result.trace_kinds.end() ? 0 : it->second;
    if (seen < range.at_least || (range.at_most && seen > *range.at_most)) {
      failed.push_back({"expect.trace_counts." + kind, RangeText(range), std::to_string(seen)});
    }
  }
  return failed;
}

}  // namespace vboard
