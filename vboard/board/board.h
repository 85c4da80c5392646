// The virtual board: one simulated clock, the chip, the firmware and the
// trace. Exactly one board exists at a time; the firmware's service entry
// points and the images' register primitives reach it through Current().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vboard/executor/image_executor.h"
#include "vboard/host_backend/host_hardware.h"
#include "vboard/scenario/scenario.h"
#include "vboard/base/sim_clock.h"
#include "vboard/trace/trace.h"

namespace vboard {

class Chip;
class Firmware;
class I2cWireObserver;
class I2cDevices;

enum class Outcome { Boot, Shutdown, Reset, Timeout, ImageFault };
const char* OutcomeName(Outcome outcome);

// Thrown when the board stops (power off, reset, time limit); unwinds the
// running image back to the loader.
struct BoardHalt {
  Outcome outcome;
};

class Board {
 public:
  explicit Board(const Scenario& scenario);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  static Board& Current();
  static bool Exists();

  const Scenario& scenario() const { return scenario_; }
  SimClock& clock() { return clock_; }
  Trace& trace() { return trace_; }
  Chip& chip() { return *chip_; }
  Firmware& firmware() { return *firmware_; }
  I2cDevices& i2c_devices() { return *i2c_devices_; }
  const HostHardware* hardware() const { return &hardware_; }

  // Moves time forward, running due timer notifications and stopping the
  // board at a pending reset or the scenario's time limit.
  void Advance(uint64_t ps);
  // The I2C controllers send what they still hold, now, so that the caller
  // that queued it is the one the trace names (see I2cController::Settle).
  void SettleI2c();
  // As Advance, in steps that land on every timer deadline on the way.
  void AdvanceTo(uint64_t target_ps);
  // A platform reset requested now takes effect after delay_ps.
  void ScheduleReset(uint64_t delay_ps);
  [[noreturn]] void Halt(Outcome outcome);
  // An emulated image faulted: what, where; the run then halts with
  // outcome image fault.
  void NoteImageFault(const ImageFaultReport& report) { image_fault_ = report; }
  const std::optional<ImageFaultReport>& image_fault() const { return image_fault_; }

  // Called with the framebuffer when the picture changed since the last call.
  void SetScreenSink(std::function<void(const uint32_t* pixels, uint32_t width, uint32_t height)> sink) {
    screen_sink_ = std::move(sink);
  }
  // Hands the current picture to the sink if it changed.
  void CaptureScreenIfChanged();

  // Who is told what goes over the I2C wires; none by default, and then the
  // bus models draw nothing.
  void SetI2cWireObserver(I2cWireObserver* observer) { i2c_wire_observer_ = observer; }
  I2cWireObserver* i2c_wire_observer() const { return i2c_wire_observer_; }

 private:
  void CheckStops();

  Scenario scenario_;
  SimClock clock_;
  Trace trace_;
  std::unique_ptr<I2cDevices> i2c_devices_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<Firmware> firmware_;
  HostHardware hardware_{};
  std::optional<uint64_t> reset_at_ps_;
  uint64_t limit_ps_;
  std::function<void(const uint32_t*, uint32_t, uint32_t)> screen_sink_;
  I2cWireObserver* i2c_wire_observer_ = nullptr;
  std::optional<ImageFaultReport> image_fault_;
};

}  // namespace vboard

// For a debugger stopped anywhere in a run (docs/debugging.md): the board's
// simulated time, picoseconds since power-on (`print *vboard_sim_ps`); null
// when no board exists. A variable, not a function: reading memory works
// where a debugger cannot call into the program.
extern "C" const uint64_t* vboard_sim_ps;
