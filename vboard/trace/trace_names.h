// Names of the devices, registers, addresses and ports the drivers use, for
// people reading a run: the summary, `vboard show` and the report.
#pragma once

#include <cstdint>
#include <string>

namespace vboard {

// "fuel gauge", "identity", "charger", "PMIC", or "" for a device nobody named.
std::string I2cDeviceName(uint32_t controller, uint32_t address);
// "identity valid", "identity code", "charger setting 1", ...; "" when unknown.
std::string I2cRegisterName(uint32_t controller, uint32_t address, uint32_t reg);
// "0x4A": a byte, register or address as every reading of a run writes it.
std::string HexByte(uint32_t value);
// "reg 0x4A identity valid", "reg 0x10": the register as every reading of a
// run writes it, hex with its name where known.
std::string I2cRegisterLabel(uint32_t controller, uint32_t address, uint32_t reg);
// A memory-mapped register outside the controller windows, e.g. "message-bus control".
std::string MmioName(uint64_t address);
std::string IoPortName(uint32_t port);
// A message-bus register of port 4, e.g. "bus semaphore".
std::string SidebandName(uint32_t port, uint32_t reg);

// The three configuration registers of bus 0 device 0 that carry a message-bus
// operation: writing the control register runs it.
inline constexpr uint64_t kMessageBusControl = 0xE00000D0;
inline constexpr uint64_t kMessageBusData = 0xE00000D4;
inline constexpr uint64_t kMessageBusExtendedAddress = 0xE00000D8;

// "2/7", "6/0x34": controller and address as the docs write them.
std::string I2cDeviceLabel(uint32_t controller, uint32_t address);

}  // namespace vboard
