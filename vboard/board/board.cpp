/*
 * Keeps the single live board in a global pointer and routes the host hardware hooks (MMIO, ports,
 * TSC and pause) through Board::Current() to the chip. Construction registers the board and the
 * debugger-visible clock pointer, then builds the I2C devices, the chip and the firmware in that
 * order; destruction tears them down in reverse and clears both globals. Advance and AdvanceTo
 * step the clock to each timer deadline or pending reset and stop the run by throwing BoardHalt
 * from Halt.
 */
#include "vboard/board/board.h"

#include <cstdio>
#include <cstdlib>

#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/devices/i2c_devices.h"
#include "vboard/firmware/firmware.h"

namespace vboard {
namespace {

// Set by the constructor and cleared by the destructor; a second board aborts the process.
Board* gCurrent = nullptr;

// Free functions with no captured state, each finding the board anew through Current().
uint64_t HwReadMmio(uintptr_t address, unsigned width) { return Board::Current().chip().ReadMmio(address, width); }
void HwWriteMmio(uintptr_t address, unsigned width, uint64_t value) {
  Board::Current().chip().WriteMmio(address, width, value);
}
uint32_t HwReadPort(uint16_t port, unsigned width) { return Board::Current().chip().ReadPort(port, width); }
void HwWritePort(uint16_t port, unsigned width, uint32_t value) { Board::Current().chip().WritePort(port, width, value); }
uint64_t HwReadTsc() { return Board::Current().chip().ReadTsc(); }
void HwPause() { Board::Current().chip().Pause(); }

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Boot: return "boot";
    case Outcome::Shutdown: return "shutdown";
    case Outcome::Reset: return "reset";
    case Outcome::Timeout: return "timeout";
    case Outcome::ImageFault: return "image fault";
  }
  return "unknown";
}

Board::Board(const Scenario& scenario)
    : scenario_(scenario),
      trace_([this] { return clock_.NowUs(); }),
      limit_ps_(static_cast<uint64_t>(scenario.max_sim_seconds * static_cast<double>(kPsPerSecond))) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "only one virtual board may exist at a time\n");
    std::abort();
  }
  gCurrent = this;
  vboard_sim_ps = clock_.NowPsAddress();
  hardware_ = HostHardware{HwReadMmio, HwWriteMmio, HwReadPort, HwWritePort, HwReadTsc, HwPause};
  i2c_devices_ = std::make_unique<I2cDevices>(*this, scenario_);
  chip_ = std::make_unique<Chip>(*this, scenario_.chip);
  firmware_ = std::make_unique<Firmware>(*this, scenario_.firmware);
}

Board::~Board() {
  // Reverse of construction order; gCurrent stays set until all three are gone, so their
  // destructors can still reach Current().
  firmware_.reset();
  chip_.reset();
  i2c_devices_.reset();
  gCurrent = nullptr;
  vboard_sim_ps = nullptr;
}

Board& Board::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "no virtual board\n");
    std::abort();
  }
  return *gCurrent;
}

bool Board::Exists() { return gCurrent != nullptr; }

void Board::CheckStops() {
  // The pending reset is cleared before halting, so it cannot fire a second time.
  if (reset_at_ps_ && clock_.NowPs() >= *reset_at_ps_) {
    reset_at_ps_.reset();
    Halt(Outcome::Reset);
  }
  // Strictly past the limit: landing exactly on limit_ps_ still runs.
  if (clock_.NowPs() > limit_ps_) Halt(Outcome::Timeout);
}

void Board::Advance(uint64_t ps) { AdvanceTo(clock_.NowPs() + ps); }

void Board::SettleI2c() {
  if (chip_ && chip_->i2c()) chip_->i2c()->Settle();
}

void Board::AdvanceTo(uint64_t target_ps) {
  while (clock_.NowPs() < target_ps) {
    uint64_t next = target_ps;
    // A step stops early only at a deadline or reset that lies ahead of now, never at one already
    // reached.
    if (const auto due = firmware_->NextTimerDuePs(); due && *due < next && *due > clock_.NowPs()) next = *due;
    if (reset_at_ps_ && *reset_at_ps_ < next && *reset_at_ps_ > clock_.NowPs()) next = *reset_at_ps_;
    // An overshooting target is cut to just past the limit, so Timeout is raised at the first
    // instant beyond it: limit 100, now 90, target 500 steps to 101.
    if (next > limit_ps_ + 1 && clock_.NowPs() <= limit_ps_) next = limit_ps_ + 1;
    clock_.Set(next);
    CheckStops();
    // Timers are dispatched only after CheckStops, so a halt at the same instant takes precedence
    // over them.
    if (const auto due = firmware_->NextTimerDuePs(); due && *due <= clock_.NowPs()) firmware_->DispatchTimers();
  }
}

void Board::ScheduleReset(uint64_t delay_ps) {
  // A request made while one is pending is ignored, and the first request's time stays.
  if (!reset_at_ps_) reset_at_ps_ = clock_.NowPs() + delay_ps;
}

void Board::Halt(Outcome outcome) { throw BoardHalt{outcome}; }

void Board::CaptureScreenIfChanged() {
  // The change is taken even when no sink is set.
  if (!firmware_->TakeScreenChanged()) return;
  if (screen_sink_) {
    screen_sink_(firmware_->Framebuffer().data(), firmware_->ScreenWidth(), firmware_->ScreenHeight());
  }
}

}  // namespace vboard

extern "C" {
// The used attribute keeps the symbol emitted, so a debugger can find it.
__attribute__((used)) const uint64_t* vboard_sim_ps = nullptr;
}
