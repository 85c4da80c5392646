// The trace as a person reads it (`vboard show`): one line an event, the
// time since the run began and since its caller (image or PMIC call)
// started, the caller, the kind, and what happened with addresses,
// registers, values and command words in hex and known devices and
// registers by name. The memory writes that carry a message-bus operation
// are folded into that operation's line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vboard/trace.h"

namespace vboard {

struct ShowOptions {
  std::optional<std::string> image;  // a caller: "ChargerSetup", "pmic_call" (every call), "pmic_call Initialize"
  std::vector<std::string> kinds;    // empty: every kind
  // Seconds; since the caller's start when image is given, else since the run began.
  std::optional<double> from_s;
  std::optional<double> to_s;
};

// The header line first, then one line per event shown.
std::vector<std::string> TraceTable(const std::vector<Json>& events, const ShowOptions& options);

// Reads trace.jsonl; throws std::runtime_error naming the file.
std::vector<Json> ReadTraceFile(const std::string& path);

// "1.5", "250ms", "40us", "2s" -> seconds; false for anything else.
bool ParseSeconds(const std::string& text, double* seconds);

}  // namespace vboard
