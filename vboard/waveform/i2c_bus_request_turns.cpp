/*
 * Turns one finished I2C bus request (the bytes written, the bytes read, and whether the address
 * was answered) into a series of per-byte turns sent to a wire observer. One I2cWireTurn is filled
 * in and reused, and only the fields that change per byte are set again. Time advances by bit
 * counts times the bit period, so each turn starts where the previous one ended.
 */
#include "vboard/waveform/i2c_bus_request_turns.h"

namespace vboard {
namespace {

// Ten bits: one period for the START plus nine for the address byte and its acknowledge.
constexpr uint64_t kAddressTurnBits = 1 + 9;  // (repeated) START, address byte and acknowledge
constexpr uint64_t kByteBits = 9;

}  // namespace

void DrawBusRequest(I2cWireObserver& observer, I2cWireId wire, uint64_t start_ps, uint64_t bit_ps, uint32_t address,
                    std::span<const uint8_t> written, std::span<const uint8_t> read, bool answered) {
  I2cWireTurn turn;
  turn.bit_ps = bit_ps;
  turn.address = address;
  uint64_t t = start_ps;
  // An unanswered address is drawn as a single turn with no data byte, in the read direction only
  // when nothing was to be written.
  if (!answered) {
    turn.start_ps = t;
    turn.opening = I2cWireTurn::Opening::kStart;
    turn.read = written.empty();
    turn.address_ack = false;
    turn.stop = true;
    observer.OnTurn(wire, turn);
    return;
  }
  // Each phase's bytes, the first of them carrying the phase's opening.
  auto phase = [&](std::span<const uint8_t> bytes, bool read_phase, I2cWireTurn::Opening opening) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // A written byte ends the request only when no read phase follows; the last read byte always
      // ends it.
      const bool last = read_phase ? i + 1 == bytes.size() : i + 1 == bytes.size() && read.empty();
      turn.start_ps = t;
      turn.opening = i == 0 ? opening : I2cWireTurn::Opening::kNone;
      turn.read = read_phase;
      turn.data = bytes[i];
      // Every byte is acknowledged except the last one read, which tells the device to stop
      // sending.
      turn.data_ack = !(read_phase && last);
      turn.stop = last;
      observer.OnTurn(wire, turn);
      // The first byte of each phase also carries its opening and address. With bit_ps 10,000, one
      // byte written and two read start at 0, 190,000 and 380,000 ps.
      t += ((i == 0 ? kAddressTurnBits : 0) + kByteBits) * bit_ps;
    }
  };
  phase(written, false, I2cWireTurn::Opening::kStart);
  // A read after a write opens with a repeated START; a read-only request opens with a plain
  // START. With both spans empty, no turn is drawn.
  phase(read, true, written.empty() ? I2cWireTurn::Opening::kStart : I2cWireTurn::Opening::kRepeatedStart);
}

}  // namespace vboard
