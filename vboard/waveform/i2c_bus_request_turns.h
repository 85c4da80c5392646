// A request to the I2C bus protocol as turns on its wire: START, the address
// for writing and the bytes written; a START (repeated after a write) with
// the address for reading and the bytes read, each acknowledged by the
// controller but the last; the STOP. An address nobody answers: START,
// the address without acknowledge, STOP.
#pragma once

#include <cstdint>
#include <span>

#include "vboard/chip/i2c_wire_observer.h"

namespace vboard {

void DrawBusRequest(I2cWireObserver& observer, I2cWireId wire, uint64_t start_ps, uint64_t bit_ps, uint32_t address,
                    std::span<const uint8_t> written, std::span<const uint8_t> read, bool answered);

}  // namespace vboard
