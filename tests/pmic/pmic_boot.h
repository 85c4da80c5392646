// Booting scenarios whose pmic_calls run through the selected table, and
// picking out what each call did.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "tests/pmic/pmic_trace.h"
#include "tests/support/boot.h"

namespace pmic_test {

// The events of each pmic call: from the end of the previous call (or the
// last image's return) up to and including its pmic_call event.
inline std::vector<std::vector<Json>> CallEvents(testing_support::Boot& boot) {
  const std::vector<Json>& events = boot.board().trace().Events();
  size_t from = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]["kind"] == "image_return") from = i + 1;
  }
  std::vector<std::vector<Json>> calls;
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i]["kind"] == "pmic_call") {
      calls.emplace_back(events.begin() + static_cast<long>(from), events.begin() + static_cast<long>(i) + 1);
      from = i + 1;
    }
  }
  return calls;
}

inline std::vector<Json> PmicCalls(testing_support::Boot& boot) { return boot.OfKind("pmic_call"); }

// A device register model for writing down what a sequence of reads and
// read-modify-writes looks like on the bus; its lines go to a shared list.
class ExpectedDevice {
 public:
  ExpectedDevice(std::vector<std::string>* lines, std::string address, std::map<int, int> registers = {})
      : lines_(lines), address_(std::move(address)), registers_(std::move(registers)) {}
  void Read(int reg) { lines_->push_back("R" + address_ + ":" + Hex(reg) + "=" + Hex(registers_[reg])); }
  void Write(int reg, int value) {
    registers_[reg] = value & 0xFF;
    lines_->push_back("W" + address_ + ":" + Hex(reg) + "=" + Hex(value & 0xFF));
  }
  // Register-initialisation entries {register, mask, value} in the merge mode.
  void Merge(const std::vector<std::array<int, 3>>& entries) {
    for (const auto& [reg, mask, value] : entries) {
      Read(reg);
      Write(reg, (value & mask) | (registers_[reg] & ~mask));
    }
  }

 private:
  std::vector<std::string>* lines_;
  std::string address_;
  std::map<int, int> registers_;
};

}  // namespace pmic_test
