/*
 * Turns trace events (JSON objects with "kind", "t_us" and usually "caller") into table lines, and
 * reads trace files. DescribeEvent picks a formatter for the event's kind from a fixed map and
 * falls back to listing raw fields. TraceTablePrinter receives events in order. It holds back the
 * data and extended-address writes that may belong to a message-bus operation, tracks when each
 * caller started, and applies the filters in ShowOptions before writing a line. ForEachTraceEvent
 * parses every line, while ReadTraceOverview avoids full parsing where a cheap text scan is
 * enough.
 */
#include "vboard/trace/trace_table.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "vboard/base/printf_text.h"
#include "vboard/trace/trace_names.h"

namespace vboard {
namespace {

// Non-numbers are dumped as JSON text, so a null value shows as "null" instead of throwing; digits
// is a minimum width, so Hex(5, 3) gives "0x005".
std::string Hex(const Json& value, int digits = 2) {
  if (!value.is_number()) return value.dump();
  return PrintfText("0x%0*llX", digits, static_cast<unsigned long long>(value.get<uint64_t>()));
}

std::string Named(const std::string& text, const std::string& name) { return name.empty() ? text : text + " " + name; }

std::string Device(const Json& e) {
  // Events with a null controller get a "decoy/" label built from the address alone, and no name
  // is looked up.
  if (e["controller"].is_null()) return PrintfText("decoy/0x%02X", e["address"].get<unsigned>());
  const unsigned controller = e["controller"];
  const unsigned address = e["address"];
  return Named(I2cDeviceLabel(controller, address), I2cDeviceName(controller, address));
}

std::string Bytes(const Json& list) {
  std::string out;
  for (const auto& b : list) out += (out.empty() ? "" : " ") + Hex(b);
  return out;
}

std::string I2cAccess(const Json& e) {
  std::string text = Device(e) + ": " + e["op"].get<std::string>();
  // The register label is added before the acknowledge check, so a refused access still shows
  // which register it targeted.
  if (!e["register"].is_null()) text += " " + I2cRegisterLabel(e["controller"], e["address"], e["register"]);
  if (!e["ack"].get<bool>()) return text + " refused (no acknowledge)";
  // Data bytes are shown only for acknowledged accesses that name a register.
  if (e["register"].is_null()) return text;
  if (!e["data"].empty()) text += " = " + Bytes(e["data"]);
  return text;
}

std::string CommandWord(const Json& e) {
  // Bits 0x400 and 0x200 mark restart and stop, and bit 0x100 marks a read; otherwise the low byte
  // is written. Example: 0x234 on controller 2 gives "controller 2: 0x234 (write 0x34, stop)".
  const unsigned word = e["word"];
  std::string text = PrintfText("controller %u: %s", e["controller"].get<unsigned>(), Hex(word, 3).c_str());
  std::string parts;
  if (word & 0x400) parts += "restart, ";
  parts += (word & 0x100) ? "read" : "write " + Hex(word & 0xFF);
  if (word & 0x200) parts += ", stop";
  return text + " (" + parts + ")";
}

std::string Sideband(const Json& e) {
  const unsigned port = e["port"];
  const unsigned reg = e["register"];
  // The arrow shows the direction: " = " for a read result, " <- " for any other op's value.
  return e["op"].get<std::string>() + " port " + std::to_string(port) + " reg " +
         Named(Hex(reg, 3), SidebandName(port, reg)) + (e["op"] == "read" ? " = " : " <- ") + Hex(e["value"], 8);
}

std::string Mmio(const Json& e) {
  // The width is in bits, so dividing by 4 gives hex digits; a 32-bit write shows its value with 8
  // digits.
  return Named(Hex(e["address"], 8), MmioName(e["address"])) + " <- " + Hex(e["value"], e["width"].get<int>() / 4);
}

std::string BusRequest(const Json& e) {
  std::string text = "instance " + e["instance"].dump() + ", " + Device(e) + ": write [" + Bytes(e["write"]) +
                     "], read " + e["read_length"].dump() + ": " + e["status"].get<std::string>();
  if (e.contains("soc")) text += ", charge " + e["soc"].dump() + ", charger status " + e["charger_status"].dump();
  return text;
}

// Optional keys are appended in a fixed order, so the start and end events of a call share one
// layout.
std::string PmicCall(const Json& e) {
  std::string text = e["op"].get<std::string>();
  if (e.contains("set")) text += " (set " + e["set"].dump() + " of " + e["image"].get<std::string>() + ")";
  if (e.contains("args")) {
    std::string args;
    for (const auto& a : e["args"]) args += (args.empty() ? "" : ", ") + Hex(a);
    text += " args [" + args + "]";
  }
  if (e.contains("count")) text += " table of " + e["count"].dump();
  // String results are printed without JSON quotes; other result types are dumped as JSON.
  if (e.contains("result")) text += ": " + (e["result"].is_string() ? e["result"].get<std::string>() : e["result"].dump());
  if (e.contains("out")) text += " out " + e["out"].dump();
  if (e.contains("us")) text += PrintfText(", %.1f us", e["us"].get<double>());
  return text;
}

std::string Fault(const Json& e) {
  std::string text;
  // Two shapes of fault: a failing service call, or an I2C transfer that a device refused.
  if (e.contains("service")) {
    text = e["service"].get<std::string>() + " call " + e["call"].dump() + " fails: " + e["status"].get<std::string>();
  } else {
    text = Device(e) + ": transfer " + e["call"].dump() + " refused (" + e["fault"].get<std::string>() + ")";
  }
  if (e.contains("source")) text += " [" + e["source"].get<std::string>() + "]";
  return text;
}

// Every key but the common ones, as key=value: kinds this table does not know.
std::string Fields(const Json& e) {
  std::string out;
  for (auto it = e.begin(); it != e.end(); ++it) {
    // These three keys already have their own columns, written by Show, so they are left out here.
    if (it.key() == "t_us" || it.key() == "kind" || it.key() == "caller") continue;
    out += (out.empty() ? "" : " ") + it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump());
  }
  return out;
}

using Describer = std::function<std::string(const Json&)>;

const std::map<std::string, Describer>& Describers() {
  // A function-local static, so the map is built once on first use.
  static const std::map<std::string, Describer> table = {
      {"image_start", [](const Json& e) { return e["image"].get<std::string>() + " starts"; }},
      {"image_return",
       [](const Json& e) { return e["image"].get<std::string>() + " returns " + e["status"].get<std::string>(); }},
      {"console", [](const Json& e) { return Json(e["text"]).dump(); }},
      {"variable_read",
       [](const Json& e) { return "\"" + e["name"].get<std::string>() + "\": " + e["status"].get<std::string>(); }},
      {"stall", [](const Json& e) { return PrintfText("%.6f s", e["us"].get<double>() / 1e6); }},
      {"timer",
       [](const Json& e) {
         std::string text = e["action"];
         if (e.contains("type")) text += " " + e["type"].get<std::string>();
         // Periods are in 100 ns units; 10,000,000 gives " every 1.000 s".
         if (e.contains("period_100ns")) text += PrintfText(" every %.3f s", e["period_100ns"].get<double>() / 1e7);
         return text;
       }},
      {"blt",
       [](const Json& e) {
         const Json& c = e["color"];
         // The colour bytes are printed in reverse array order, element 2 first.
         std::string text = PrintfText("%s at (%d, %d) %dx%d colour #%02X%02X%02X", e["op"].get<std::string>().c_str(),
                                   e["x"].get<int>(), e["y"].get<int>(), e["width"].get<int>(), e["height"].get<int>(),
                                   c[2].get<unsigned>(), c[1].get<unsigned>(), c[0].get<unsigned>());
         if (e.contains("status")) text += " " + e["status"].get<std::string>();
         return text;
       }},
      {"mmio_write", Mmio},
      {"io_write",
       [](const Json& e) {
         return "port " + Named(Hex(e["port"], 3), IoPortName(e["port"])) + " <- " +
                Hex(e["value"], e["width"].get<int>() / 4);
       }},
      {"convert_pointer", [](const Json& e) { return Hex(e["before"], 8) + " -> " + Hex(e["after"], 8); }},
      {"i2c_bus_request", BusRequest},
      {"i2c_cmd", CommandWord},
      {"i2c", I2cAccess},
      {"sideband", Sideband},
      {"pmic_call_start", PmicCall},
      {"pmic_call", PmicCall},
      {"fault", Fault},
  };
  return table;
}

std::string DescribeEvent(const Json& e) {
  const auto& table = Describers();
  const auto it = table.find(e["kind"].get<std::string>());
  // Kinds not in the map fall back to key=value pairs, so new kinds still show their data.
  return it != table.end() ? it->second(e) : Fields(e);
}

// Only mmio_write events to one of the three message-bus addresses count; all other writes are
// shown as normal.
bool IsMessageBusWrite(const Json& e) {
  if (e["kind"] != "mmio_write") return false;
  const uint64_t address = e["address"];
  return address == kMessageBusControl || address == kMessageBusData || address == kMessageBusExtendedAddress;
}

// The text of "key":"value" in a line the trace writer wrote; empty when
// the line has it in another form (escaped, or not there).
std::string PlainTextField(const std::string& line, const std::string& key) {
  // Matches only a string value written with no space after the colon.
  const std::string opening = "\"" + key + "\":\"";
  const size_t at = line.find(opening);
  if (at == std::string::npos) return "";
  const size_t start = at + opening.size();
  // Stops at the first quote or backslash; a backslash means the value is escaped, and the caller
  // is sent to a full parse.
  const size_t end = line.find_first_of("\"\\", start);
  if (end == std::string::npos || line[end] != '"') return "";
  return line.substr(start, end - start);
}

}  // namespace

bool CallerMatches(const std::string& caller, const std::string& wanted) {
  // The prefix test requires a space after wanted, so "pmic_call" matches "pmic_call Initialize"
  // but not "pmic_callX".
  return caller == wanted || caller.rfind(wanted + " ", 0) == 0;
}

// Drops the memory writes that carried a message-bus operation: the data and
// extended-address writes before a sideband event and the control write
// right after it (the model traces the operation as the control write
// lands). Only those few writes wait; every other event is shown as it
// comes, so a trace of any length is read in constant memory.
TraceTablePrinter::TraceTablePrinter(ShowOptions options, std::function<void(const std::string&)> emit)
    : options_(std::move(options)), emit_(std::move(emit)) {
  // The header is written right away, so even a trace with nothing shown prints its column titles.
  emit_(PrintfText("%12s %12s  %-22s %-16s %s", "t (s)", "+caller (ms)", "caller", "kind", "event"));
}

void TraceTablePrinter::Add(const Json& e) {
  if (IsMessageBusWrite(e)) {
    // This is the control write that follows a sideband event; that event already stands for the
    // whole operation, so the write is dropped.
    if (e["address"] == kMessageBusControl && control_follows_) {
      control_follows_ = false;
      return;
    }
    // Data and extended-address writes wait, since only a later sideband event shows whether they
    // belonged to an operation.
    if (e["address"] != kMessageBusControl) {
      pending_.push_back(e);
      return;
    }
  }
  if (e["kind"] == "sideband") {
    // The held writes carried this operation and are dropped; the next control write is expected
    // to belong to it too.
    pending_.clear();
    control_follows_ = true;
  } else {
    control_follows_ = false;
    // Anything else proves the held writes were ordinary, so they are shown first to keep the
    // trace order.
    FlushPending();
  }
  Show(e);
}

// Without this call, message-bus writes held at the end of the trace would never be shown.
void TraceTablePrinter::Finish() { FlushPending(); }

void TraceTablePrinter::FlushPending() {
  for (const Json& e : pending_) Show(e);
  pending_.clear();
}

void TraceTablePrinter::Show(const Json& e) {
  const std::string kind = e["kind"];
  const std::string caller = e.value("caller", "");
  const double t_us = e["t_us"];
  // Timing state is updated before the filters run, so caller start times and last_t_us stay right
  // even for events that are not shown.
  last_t_us_ = t_us;
  if (kind == "image_start" || kind == "pmic_call_start") started_us_[caller] = t_us;
  // A caller with no start event seen is measured from 0, so its offset equals t_us.
  const double since_us = t_us - (started_us_.count(caller) ? started_us_[caller] : 0.0);
  if (options_.image && !CallerMatches(caller, *options_.image)) return;
  if (!options_.kinds.empty() &&
      std::find(options_.kinds.begin(), options_.kinds.end(), kind) == options_.kinds.end()) {
    return;
  }
  // With an image filter, the time window is measured from the caller's start. An event at
  // 2,500,000 us in a caller started at 2,000,000 us is at 0.5 s, not 2.5 s.
  const double at_s = (options_.image ? since_us : t_us) / 1e6;
  if (options_.from_s && at_s < *options_.from_s) return;
  if (options_.to_s && at_s > *options_.to_s) return;
  ++shown_;
  // The first column is seconds and the second milliseconds, both taken from microseconds.
  emit_(PrintfText("%12.6f %12.3f  %-22s %-16s ", t_us / 1e6, since_us / 1e3, caller.c_str(), kind.c_str()) +
        DescribeEvent(e));
}

std::vector<std::string> TraceTable(const std::vector<Json>& events, const ShowOptions& options) {
  std::vector<std::string> lines;
  // Lines are collected through the emit callback; the header is pushed first by the constructor.
  TraceTablePrinter printer(options, [&lines](const std::string& line) { lines.push_back(line); });
  for (const Json& e : events) printer.Add(e);
  // Flushes any writes still held, so the returned table is complete.
  printer.Finish();
  return lines;
}

void ForEachTraceEvent(const std::string& path, const std::function<void(const Json&)>& visit) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read trace '" + path + "'");
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Counted before empty lines are skipped, so error messages give the line's position in the
    // file, starting at 1.
    ++number;
    if (line.empty()) continue;
    Json event;
    try {
      event = Json::parse(line);
    } catch (const Json::parse_error&) {
      // Only parse errors are converted; an exception thrown by visit passes through unchanged.
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a JSON object");
    }
    visit(event);
  }
}

TraceOverview ReadTraceOverview(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read trace '" + path + "'");
  TraceOverview overview;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    // A fast text scan covers the usual lines without building a JSON tree.
    std::string kind = PlainTextField(line, "kind");
    std::string caller = PlainTextField(line, "caller");
    // A full parse is needed only when either field is missing from the plain form or escaped; a
    // key still missing after parsing becomes "" in the sets.
    if (kind.empty() || caller.empty()) {
      try {
        const Json event = Json::parse(line);
        kind = event.value("kind", "");
        caller = event.value("caller", "");
      } catch (const Json::exception&) {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": not a JSON object");
      }
    }
    overview.kinds.insert(kind);
    overview.callers.insert(caller);
  }
  return overview;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  // The empty suffix comes last so a bare number counts as seconds; "250ms" fails "us", then
  // matches "ms" to give 0.25.
  static const std::pair<const char*, double> kUnits[] = {{"us", 1e-6}, {"ms", 1e-3}, {"s", 1.0}, {"", 1.0}};
  for (const auto& [unit, scale] : kUnits) {
    const std::string suffix = unit;
    // Text no longer than the suffix is skipped, so "s" or "" alone never parses.
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    size_t used = 0;
    try {
      const double value = std::stod(number, &used);
      // Trailing characters left by stod make this unit fail; for example, "250m" under the "s"
      // suffix moves on to the next unit.
      if (used != number.size()) continue;
      *seconds = value * scale;
      return true;
    } catch (...) {
      continue;
    }
  }
  return false;
}

}  // namespace vboard
