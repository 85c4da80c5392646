// Reading PMIC register traffic out of a trace, one short line per event:
//   "R6E:22=5A"   a register read of device 0x6E and the byte it gave
//   "W6E:22=FF"   a register write
//   "P6E:21"      a register pointer set, not followed by data (the read was refused)
//   "NAK6E"       the device did not answer its address
//   "SR137", "SW104=F5A00"   message-bus read and write (port 4)
//   "M FED030B0=C0621"       a memory-mapped write outside the controllers
// Addresses and values in upper-case hexadecimal.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vboard/trace/trace.h"

namespace pmic_test {

using vboard::Json;

inline std::string Hex(uint64_t value, int width = 2) {
  char text[24];
  std::snprintf(text, sizeof(text), "%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

inline std::string I2cLine(const Json& e) {
  const std::string device = Hex(e["address"].get<uint32_t>());
  if (!e["ack"].get<bool>()) return "NAK" + device;
  const std::string reg = e["register"].is_null() ? "??" : Hex(e["register"].get<uint32_t>());
  const Json& data = e["data"];
  if (data.empty()) return "P" + device + ":" + reg;
  std::string line = std::string(e["op"] == "read" ? "R" : "W") + device + ":" + reg + "=";
  for (size_t i = 0; i < data.size(); ++i) line += (i ? " " : "") + Hex(data[i].get<uint32_t>());
  return line;
}

// Which events a sequence shows.
struct Show {
  bool i2c = true;
  bool sideband = false;  // without the transfer layer's mode read (0x104)
  bool semaphore = false;  // sideband accesses of the semaphore register 0x10E too
  bool mmio = false;       // outside the PCI configuration space (which carries the message-bus registers)
  int controller = -1;    // I2C of this controller only; -1: all
};

inline std::vector<std::string> Sequence(const std::vector<Json>& events, Show show = {}) {
  std::vector<std::string> out;
  for (const Json& e : events) {
    const std::string kind = e["kind"];
    if (kind == "i2c" && show.i2c) {
      if (show.controller >= 0 && e["controller"] != show.controller) continue;
      out.push_back(I2cLine(e));
    } else if (kind == "sideband" && show.sideband) {
      const uint32_t reg = e["register"];
      if ((reg == 0x10E && !show.semaphore) || (reg == 0x104 && e["op"] == "read")) continue;
      out.push_back(e["op"] == "read" ? "SR" + Hex(reg) : "SW" + Hex(reg) + "=" + Hex(e["value"].get<uint32_t>(), 1));
    } else if (kind == "mmio_write" && show.mmio) {
      const uint64_t address = e["address"];
      if (address >= 0xE0000000 && address < 0xF0000000) continue;
      out.push_back("M " + Hex(e["address"].get<uint64_t>(), 8) + "=" + Hex(e["value"].get<uint64_t>(), 1));
    }
  }
  return out;
}

// The events from just after the first event of the kind `after` (or from the start).
inline std::vector<Json> EventsAfter(const std::vector<Json>& events, const std::string& kind) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]["kind"] == kind) return std::vector<Json>(events.begin() + i + 1, events.end());
  }
  return {};
}

// Semaphore requests (writes of 0x10E with the request bit) among the events.
inline size_t SemaphoreRequests(const std::vector<Json>& events) {
  size_t n = 0;
  for (const Json& e : events) {
    if (e["kind"] == "sideband" && e["register"] == 0x10E && e["op"] == "write" && (e["value"].get<uint32_t>() & 2)) ++n;
  }
  return n;
}

}  // namespace pmic_test
