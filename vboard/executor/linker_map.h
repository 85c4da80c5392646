// The functions of a PE32+ image, from the map lld-link writes beside it:
// names a code offset for fault reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vboard {

class LinkerMap {
 public:
  LinkerMap() = default;
  // An unreadable or absent map gives an empty one.
  static LinkerMap Read(const std::string& path);
  // The function holding the image offset (the nearest symbol at or below
  // it, with its offset into it: "ReadRegister+0x12"), or "" when none does.
  std::string FunctionAt(uint64_t offset) const;
  size_t size() const { return symbols_.size(); }

 private:
  std::map<uint64_t, std::string> symbols_;  // image offset -> readable name
};

// "?Name@Scope@@YA..." -> "Scope::Name"; anonymous scopes left out; other
// names unchanged.
std::string ReadableSymbol(const std::string& mangled);

}  // namespace vboard
