/*
 * Turns a linker map's symbol lines into a table from image offset to readable name, which
 * FunctionAt searches for the nearest symbol at or below an offset.
 */
#include "vboard/executor/linker_map.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace vboard {

std::string ReadableSymbol(const std::string& mangled) {
  if (mangled.empty() || mangled[0] != '?') return mangled;
  const size_t end = mangled.find("@@");
  if (end == std::string::npos) return mangled;
  std::vector<std::string> parts;
  std::stringstream scopes(mangled.substr(1, end - 1));
  for (std::string part; std::getline(scopes, part, '@');) {
    // Scopes starting "?A0x" are dropped and the rest are joined innermost-last, so
    // "?Read@Bus@@YAXXZ" gives "Bus::Read".
    if (part.rfind("?A0x", 0) != 0) parts.push_back(part);
  }
  std::string name;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += (name.empty() ? "" : "::") + *it;
  return name.empty() ? mangled : name;
}

LinkerMap LinkerMap::Read(const std::string& path) {
  LinkerMap map;
  std::ifstream in(path);
  // " 0001:0000273b       EfiDriverEntry             000000014000373b     obj"
  static const std::regex kSymbol(R"(^\s*0001:[0-9a-fA-F]+\s+(\S+)\s+([0-9a-fA-F]{16})\b.*)");
  static const std::regex kPreferred(R"(^\s*Preferred load address is ([0-9a-fA-F]+)\s*$)");
  uint64_t preferred = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, kPreferred)) {
      preferred = std::stoull(m[1].str(), nullptr, 16);
    } else if (std::regex_match(line, m, kSymbol)) {
      const uint64_t address = std::stoull(m[2].str(), nullptr, 16);
      // With preferred address 0x140000000, the symbol at 0x14000373b is stored at offset 0x373b;
      // a symbol line read before the preferred-address line keeps its full address, since
      // preferred is still 0.
      if (address >= preferred) map.symbols_[address - preferred] = ReadableSymbol(m[1].str());
    }
  }
  return map;
}

std::string LinkerMap::FunctionAt(uint64_t offset) const {
  auto it = symbols_.upper_bound(offset);
  if (it == symbols_.begin()) return "";
  // upper_bound gave the first symbol past the offset, so this one is the nearest at or below it;
  // offset 0x3712 under a symbol at 0x3700 reads "name+0x12".
  --it;
  if (offset == it->first) return it->second;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "+0x%llx", static_cast<unsigned long long>(offset - it->first));
  return it->second + suffix;
}

}  // namespace vboard
