// Everything observable on the board, one JSON object per event, in order.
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

  // Adds t_us and kind in front of the given keys.
  void Emit(const std::string& kind, Json fields = Json::object());

  const std::vector<Json>& Events() const { return events_; }
  std::vector<Json> OfKind(const std::string& kind) const;
  std::string ToJsonLines() const;

 private:
  std::function<double()> now_us_;
  std::vector<Json> events_;
};

std::string GuidToString(const EFI_GUID& guid);
std::string StatusName(EFI_STATUS status);
// Accepts "EFI_DEVICE_ERROR"-style names; false for an unknown name.
bool StatusFromName(const std::string& name, EFI_STATUS* status);
std::string Utf16ToUtf8(const CHAR16* text);

}  // namespace vboard
