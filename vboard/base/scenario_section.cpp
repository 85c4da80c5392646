/*
 * Reads scenario JSON with errors that name the full key. ScenarioSection wraps one object and
 * records each name asked for through Find, so Check, called after all the reads, can reject keys
 * nobody read; calling it before them would reject valid keys. The free readers each convert one
 * value, accept numbers or numeric strings, enforce a maximum, and report problems through
 * FailScenarioKey, which throws ScenarioError.
 */
#include "vboard/base/scenario_section.h"

namespace vboard {

using nlohmann::json;

void FailScenarioKey(const std::string& key, const std::string& what) {
  throw ScenarioError("scenario key '" + key + "': " + what);
}

// value_ is held by reference, so the JSON must outlive the section; an empty path is reported as
// "(top level)".
ScenarioSection::ScenarioSection(const json& value, std::string path) : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) FailScenarioKey(path_.empty() ? "(top level)" : path_, "expected an object");
}

const json* ScenarioSection::Find(const std::string& name) {
  // The name is recorded even when it is absent, so an optional key that was asked for never trips
  // Check.
  known_.insert(name);
  auto it = value_.find(name);
  return it == value_.end() ? nullptr : &*it;
}

// Nested keys join with a dot: path "i2c_devices[1]" and name "bus" give "i2c_devices[1].bus".
std::string ScenarioSection::Key(const std::string& name) const { return path_.empty() ? name : path_ + "." + name; }

void ScenarioSection::Check() const {
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    if (!known_.count(it.key())) FailScenarioKey(Key(it.key()), "unknown key");
  }
}

uint64_t ScenarioUnsigned(const json& value, const std::string& key, uint64_t max) {
  uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    // Negative integers are refused before the cast could wrap them to huge values.
    if (value.get<int64_t>() < 0) FailScenarioKey(key, "expected a non-negative number");
    result = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_number_float()) {
    // Range first: converting a double at or above 2^64 to an integer is undefined.
    const double d = value.get<double>();
    if (!(d >= 0.0 && d < 18446744073709551616.0)) FailScenarioKey(key, "value " + value.dump() + " is out of range");
    // A round trip through uint64_t detects fractions: 2.5 becomes 2, which differs, so it fails.
    if (d != static_cast<double>(static_cast<uint64_t>(d))) FailScenarioKey(key, "expected a whole number");
    result = static_cast<uint64_t>(d);
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      // Base 0 lets stoull read "0x1F" as hexadecimal and "31" as decimal, and a leading 0 as
      // octal.
      result = std::stoull(text, &used, 0);
    } catch (...) {
      FailScenarioKey(key, "expected a number or a \"0x...\" string, got \"" + text + "\"");
    }
    // stoull stops at the first character it cannot use and wraps a leading minus, so trailing
    // text and '-' are refused here: "12ab" and "-1" both fail.
    if (used != text.size() || text.empty() || text[0] == '-') {
      FailScenarioKey(key, "expected a number or a \"0x...\" string, got \"" + text + "\"");
    }
  } else {
    FailScenarioKey(key, "expected a number");
  }
  // The maximum applies to every accepted form, strings included.
  if (result > max) FailScenarioKey(key, "value " + std::to_string(result) + " is above " + std::to_string(max));
  return result;
}

double ScenarioDouble(const json& value, const std::string& key) {
  if (value.is_number()) return value.get<double>();
  // Anything that is not a JSON number goes through ScenarioUnsigned, so "0x10" reads as 16.0.
  return static_cast<double>(ScenarioUnsigned(value, key, UINT64_MAX));
}

bool ScenarioBool(const json& value, const std::string& key) {
  if (!value.is_boolean()) FailScenarioKey(key, "expected true or false");
  return value.get<bool>();
}

std::map<uint32_t, uint8_t> ScenarioByteMap(const json& value, const std::string& key, uint32_t max_index) {
  if (!value.is_object()) FailScenarioKey(key, "expected an object of \"index\": byte");
  std::map<uint32_t, uint8_t> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string sub = key + "." + it.key();
    // Object keys are strings, so each index is parsed as one, accepting "16" or "0x10", up to
    // max_index; when two keys name the same index, the one iterated later wins.
    const uint32_t index = static_cast<uint32_t>(ScenarioUnsigned(json(it.key()), sub, max_index));
    out[index] = static_cast<uint8_t>(ScenarioUnsigned(*it, sub, 0xFF));
  }
  return out;
}

std::vector<uint32_t> ScenarioUnsignedList(const json& value, const std::string& key, uint64_t max) {
  if (!value.is_array()) FailScenarioKey(key, "expected a list of numbers");
  std::vector<uint32_t> out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Errors name the element, as "key[2]"; each value is checked against max before it is
    // narrowed to 32 bits.
    out.push_back(static_cast<uint32_t>(ScenarioUnsigned(value[i], key + "[" + std::to_string(i) + "]", max)));
  }
  return out;
}

}  // namespace vboard
