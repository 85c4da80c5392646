/*
 * Gives readable names and labels for the I2C devices and registers, memory-mapped addresses, I/O
 * ports and message-bus registers that appear in a trace. Each name comes from a small constant
 * table searched in order, and the first match wins. Anything not listed gives an empty string, so
 * callers can use "name.empty()" to show the bare hex form. Memory addresses not in the fixed
 * table fall back to a computed name for the I2C controllers' configuration registers.
 */
#include "vboard/trace/trace_names.h"

#include <cstdio>

namespace vboard {
namespace {

// One I2C device, keyed by both controller and address, since the same address can mean different
// devices on different controllers.
struct DeviceEntry {
  uint32_t controller;
  uint32_t address;
  const char* name;
};

constexpr DeviceEntry kDevices[] = {
    {0, 0x78, "fuel gauge"},
    {2, 0x07, "identity"},
    {6, 0x34, "charger"},  // also the PMIC of board type 2
    {6, 0x5E, "PMIC"},
    {6, 0x6E, "PMIC"},
    {2, 0x6B, "PMIC second device"},
};

// One I2C register, keyed by controller, device address and register number together.
struct RegisterEntry {
  uint32_t controller;
  uint32_t address;
  uint32_t reg;
  const char* name;
};

constexpr RegisterEntry kRegisters[] = {
    {2, 0x07, 0x4A, "identity valid"},
    {2, 0x07, 0x4B, "identity code"},
    {6, 0x34, 0x35, "charger setting 1"},
    {6, 0x34, 0x33, "charger setting 2"},
};

struct AddressEntry {
  uint64_t address;
  const char* name;
};

// Mixes the three message-bus constants from the header with plain addresses; MmioName searches it
// before the controller windows.
constexpr AddressEntry kMmio[] = {
    {kMessageBusControl, "message-bus control"},
    {kMessageBusData, "message-bus data"},
    {kMessageBusExtendedAddress, "message-bus extended address"},
    {0xE00F8040, "PM base"},
    {0xE00F8044, "function-disable pointer"},
    {0xFED03034, "function disable"},
    {0xFED030B0, "power-management settings"},
    {0xFED030BC, "power-management control"},
};

constexpr AddressEntry kPorts[] = {
    {0x408, "PM timer"},
    {0xCF9, "reset control"},
};

// Registers of message-bus port 4 only; SidebandName returns "" for any other port without
// searching.
constexpr AddressEntry kSideband[] = {
    {0x06, "power control A"},
    {0x07, "power control B"},
    {0x104, "semaphore mode"},
    {0x10E, "bus semaphore"},
    {0x137, "temperature limit"},
};

// Linear search shared by every table whose entries have address and name fields; the first entry
// with an equal address wins.
template <typename Table>
std::string Lookup(const Table& table, uint64_t address) {
  for (const auto& entry : table) {
    if (entry.address == address) return entry.name;
  }
  return "";
}

}  // namespace

// Both controller and address must match, so the same address on a controller not listed gives "".
std::string I2cDeviceName(uint32_t controller, uint32_t address) {
  for (const auto& d : kDevices) {
    if (d.controller == controller && d.address == address) return d.name;
  }
  return "";
}

std::string I2cRegisterName(uint32_t controller, uint32_t address, uint32_t reg) {
  for (const auto& r : kRegisters) {
    if (r.controller == controller && r.address == address && r.reg == reg) return r.name;
  }
  return "";
}

// "%02X" only sets a minimum width: 0x4A gives "0x4A", 5 gives "0x05", and 0x1234 gives "0x1234".
std::string HexByte(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%02X", value);
  return text;
}

// The name is added only when known, for example "reg 0x4A identity valid" on controller 2 at
// 0x07, but only "reg 0x10" elsewhere.
std::string I2cRegisterLabel(uint32_t controller, uint32_t address, uint32_t reg) {
  const std::string text = "reg " + HexByte(reg);
  const std::string name = I2cRegisterName(controller, address, reg);
  return name.empty() ? text : text + " " + name;
}

namespace {

// Configuration registers of the I2C controllers: bus 0, device 24, function n + 1.
std::string ControllerConfigName(uint64_t address) {
  constexpr uint64_t kFirst = 0xE00C1000;
  // Seven 4 KiB windows, one per controller, numbered 0 to 6; addresses outside them are not
  // tried.
  if (address < kFirst || address >= kFirst + 7 * 0x1000) return "";
  // Example: 0xE00C2010 minus 0xE00C1000 is 0x1010, and shifting right by 12 gives controller 1.
  const uint64_t controller = (address - kFirst) >> 12;
  constexpr AddressEntry kRegistersOfFunction[] = {{0x04, "command"}, {0x10, "BAR0"}, {0x14, "BAR1"}};
  // The low 12 bits give the register inside the window; 0xE00C2010 gives 0x10, so the result is
  // "I2C controller 1 BAR0".
  const std::string reg = Lookup(kRegistersOfFunction, address & 0xFFF);
  return reg.empty() ? "" : "I2C controller " + std::to_string(controller) + " " + reg;
}

}  // namespace

std::string MmioName(uint64_t address) {
  // The fixed table is searched first, so its names win over the computed controller names.
  const std::string name = Lookup(kMmio, address);
  return name.empty() ? ControllerConfigName(address) : name;
}
std::string IoPortName(uint32_t port) { return Lookup(kPorts, port); }
std::string SidebandName(uint32_t port, uint32_t reg) { return port == 4 ? Lookup(kSideband, reg) : ""; }

std::string I2cDeviceLabel(uint32_t controller, uint32_t address) {
  char text[32];
  // Addresses below 10 are printed in decimal, as "2/7", because hex would give the same digits;
  // larger ones are printed in hex, as "6/0x34".
  std::snprintf(text, sizeof(text), address < 10 ? "%u/%u" : "%u/0x%02X", controller, address);
  return text;
}

}  // namespace vboard
