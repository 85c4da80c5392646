// Everything observable on the board, one JSON object per event, in order.
// Every event names its caller: the image whose code was running (its
// notification functions included), "pmic_call <operation>" for a call the
// scenario makes through a PMIC table, or "firmware" for the board's own
// doings (the switch to virtual addresses, the end of the run).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/efi_types.h"

namespace vboard {

using Json = nlohmann::ordered_json;

class Trace {
 public:
  explicit Trace(std::function<double()> now_us) : now_us_(std::move(now_us)) {}

  // Adds t_us, kind and caller in front of the given keys.
  void Emit(const std::string& kind, Json fields = Json::object());

  const std::string& caller() const { return caller_; }

  // Names the caller of the events emitted while it lives; the previous
  // caller comes back when it ends, also when a board halt unwinds it.
  class CallerScope {
   public:
    CallerScope(Trace& trace, std::string caller) : trace_(trace), previous_(std::move(trace.caller_)) {
      trace_.caller_ = std::move(caller);
    }
    ~CallerScope() { trace_.caller_ = std::move(previous_); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

   private:
    Trace& trace_;
    std::string previous_;
  };

  const std::vector<Json>& Events() const { return events_; }
  std::vector<Json> OfKind(const std::string& kind) const;
  std::string ToJsonLines() const;

 private:
  std::function<double()> now_us_;
  std::string caller_ = "firmware";
  std::vector<Json> events_;
};

std::string GuidToString(const EFI_GUID& guid);
std::string StatusName(EFI_STATUS status);
// Accepts "EFI_DEVICE_ERROR"-style names; false for an unknown name.
bool StatusFromName(const std::string& name, EFI_STATUS* status);
std::string Utf16ToUtf8(const CHAR16* text);

}  // namespace vboard
