// Reading one object of a scenario: every key a reader asks for is known,
// and Check() refuses the keys nobody asked for. The readers throw
// ScenarioError naming the full key ("i2c_devices[1].registers.74").
// Device models read their own entries with these (vboard/devices/).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboard {

// A scenario that cannot be used; the message names the key.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void FailScenarioKey(const std::string& key, const std::string& what);

class ScenarioSection {
 public:
  // Throws unless value is an object.
  ScenarioSection(const nlohmann::json& value, std::string path);

  // The value of a key, or nullptr when absent; the key is known from then on.
  const nlohmann::json* Find(const std::string& name);
  // The full name of a key of this section.
  std::string Key(const std::string& name) const;
  // Throws naming the first key that no Find asked for.
  void Check() const;

 private:
  const nlohmann::json& value_;
  std::string path_;
  std::set<std::string> known_;
};

// A JSON number, or a string holding 0x-hexadecimal or decimal, up to max.
uint64_t ScenarioUnsigned(const nlohmann::json& value, const std::string& key, uint64_t max);
double ScenarioDouble(const nlohmann::json& value, const std::string& key);
bool ScenarioBool(const nlohmann::json& value, const std::string& key);
// {"index": byte, ...} with indices up to max_index.
std::map<uint32_t, uint8_t> ScenarioByteMap(const nlohmann::json& value, const std::string& key, uint32_t max_index);
std::vector<uint32_t> ScenarioUnsignedList(const nlohmann::json& value, const std::string& key, uint64_t max);

template <typename T>
void ReadUnsigned(ScenarioSection& s, const std::string& name, T* out, uint64_t max) {
  if (const nlohmann::json* v = s.Find(name)) *out = static_cast<T>(ScenarioUnsigned(*v, s.Key(name), max));
}

// A setting null leaves out; any other value is parse(value)'s.
template <typename T, typename Parse>
void ReadOptional(ScenarioSection& s, const std::string& name, std::optional<T>* out, Parse parse) {
  if (const nlohmann::json* v = s.Find(name)) {
    if (v->is_null()) out->reset();
    else *out = parse(*v);
  }
}

// As ReadUnsigned, for a setting null leaves out.
template <typename T>
void ReadOptionalUnsigned(ScenarioSection& s, const std::string& name, std::optional<T>* out, uint64_t max) {
  ReadOptional(s, name, out,
               [&](const nlohmann::json& v) { return static_cast<T>(ScenarioUnsigned(v, s.Key(name), max)); });
}

inline void ReadBool(ScenarioSection& s, const std::string& name, bool* out) {
  if (const nlohmann::json* v = s.Find(name)) *out = ScenarioBool(*v, s.Key(name));
}

}  // namespace vboard
