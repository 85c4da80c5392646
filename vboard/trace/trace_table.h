// The trace as a person reads it (`vboard show`): one line an event, the
// time since the run began and since its caller (image or PMIC call)
// started, the caller, the kind, and what happened with addresses,
// registers, values and command words in hex and known devices and
// registers by name. The memory writes that carry a message-bus operation
// are folded into that operation's line.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vboard/trace/trace.h"

namespace vboard {

struct ShowOptions {
  std::optional<std::string> image;  // a caller: "ChargerSetup", "pmic_call" (every call), "pmic_call Initialize"
  std::vector<std::string> kinds;    // empty: every kind
  // Seconds; since the caller's start when image is given, else since the run began.
  std::optional<double> from_s;
  std::optional<double> to_s;
};

// Prints the table as events come: the header line when made, then one line
// per event shown. Holds back only the few memory writes that may turn out
// to carry a message-bus operation.
class TraceTablePrinter {
 public:
  TraceTablePrinter(ShowOptions options, std::function<void(const std::string&)> emit);
  void Add(const Json& event);
  // Shows what is still held back; call once after the last event.
  void Finish();
  // Events shown so far, and the time of the last event seen (shown or not).
  size_t shown() const { return shown_; }
  double last_t_us() const { return last_t_us_; }

 private:
  void FlushPending();
  void Show(const Json& event);

  ShowOptions options_;
  std::function<void(const std::string&)> emit_;
  std::vector<Json> pending_;
  bool control_follows_ = false;
  std::map<std::string, double> started_us_;  // caller -> its start
  size_t shown_ = 0;
  double last_t_us_ = 0;
};

// The whole table of events held in memory, header line first.
std::vector<std::string> TraceTable(const std::vector<Json>& events, const ShowOptions& options);

// Reads trace.jsonl a line at a time; throws std::runtime_error naming the
// file, or the file and line of an event that is not JSON.
void ForEachTraceEvent(const std::string& path, const std::function<void(const Json&)>& visit);

// The callers and kinds a trace holds, read without building every event.
struct TraceOverview {
  std::set<std::string> callers;
  std::set<std::string> kinds;
};
// Throws as ForEachTraceEvent does.
TraceOverview ReadTraceOverview(const std::string& path);
// Whether a --image value picks caller: the caller itself, or "pmic_call"
// for every "pmic_call <operation>".
bool CallerMatches(const std::string& caller, const std::string& wanted);

// "1.5", "250ms", "40us", "2s" -> seconds; false for anything else.
bool ParseSeconds(const std::string& text, double* seconds);

}  // namespace vboard
