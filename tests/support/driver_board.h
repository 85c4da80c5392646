// A virtual board for tests that call driver functions directly: the test
// links one image's code, and this fixture binds it to a fresh board through
// a hardware table that records every access the driver makes, sets the
// shell's and the hardware layer's state back to their load values, and then
// sets the module state the start-up steps would have set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/module_state.h"
#include "shell/module_state.h"
#include "vboard/board/board.h"
#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/chip/sideband_model.h"
#include "vboard/firmware/firmware.h"
#include "vboard/firmware/platform_protocols.h"

extern "C" void VboardBindHardware(const HostHardware* hardware);

namespace testing_support {

using vboard::Json;

struct HwAccess {
  enum Kind { MmioRead, MmioWrite, PortRead, PortWrite } kind;
  uint64_t address;
  unsigned width;
  uint64_t value;
};

// What reads return when the hardware is absent altogether.
enum class AbsentHardware { None, AllOnes, AllZeros };

class DriverBoard {
 public:
  explicit DriverBoard(const std::string& scenario_json, AbsentHardware absent = AbsentHardware::None)
      : board_(std::make_unique<vboard::Board>(vboard::ParseScenarioText(scenario_json))), absent_(absent) {
    current_ = this;
    static const HostHardware kRecording = {RecReadMmio, RecWriteMmio, RecReadPort, RecWritePort, RecReadTsc, RecPause};
    VboardBindHardware(&kRecording);
    ResetShellState();
    ResetHwState();
    EFI_SYSTEM_TABLE* st = board_->firmware().SystemTable();
    KeepBootServicesTables(board_->firmware().CreateHandle(), st);
    KeepRuntimeServicesTable(gImageHandle, st);
    TscFrequency = board_->scenario().chip.tsc_hz;
  }
  ~DriverBoard() {
    VboardBindHardware(nullptr);
    current_ = nullptr;
  }

  vboard::Board& board() { return *board_; }
  vboard::Chip& chip() { return board_->chip(); }
  vboard::Firmware& firmware() { return board_->firmware(); }
  vboard::I2cController& controller(uint32_t n) { return chip().i2c()->controller(n); }
  vboard::SidebandBus& sideband() { return *chip().sideband(); }
  // The trace so far, with what the I2C controllers still held sent out first.
  std::vector<Json> Events() const {
    board_->SettleI2c();
    return board_->trace().Events();
  }
  // The events of one kind in Events().
  std::vector<Json> Trace(const std::string& kind) const {
    board_->SettleI2c();
    return board_->trace().OfKind(kind);
  }
  // The console lines written so far, in order.
  std::vector<std::string> ConsoleTexts() const {
    std::vector<std::string> out;
    for (const auto& e : Trace("console")) out.push_back(e["text"]);
    return out;
  }
  double NowUs() const { return board_->clock().NowUs(); }

  // Every access since construction (or the last ClearAccesses).
  const std::vector<HwAccess>& accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }
  std::vector<HwAccess> MmioWrites() const { return Filter(HwAccess::MmioWrite); }
  std::vector<HwAccess> MmioReads() const { return Filter(HwAccess::MmioRead); }
  // Accesses of one kind inside [base, base + size).
  std::vector<HwAccess> Within(HwAccess::Kind kind, uint64_t base, uint64_t size) const {
    std::vector<HwAccess> out;
    for (const auto& a : accesses_) {
      if (a.kind == kind && a.address >= base && a.address - base < size) out.push_back(a);
    }
    return out;
  }
  size_t CountReads(uint64_t address) const {
    size_t n = 0;
    for (const auto& a : accesses_) n += (a.kind == HwAccess::MmioRead && a.address == address) ? 1 : 0;
    return n;
  }
  // Data/command words written to controller n, from the trace.
  std::vector<uint32_t> CommandWords(uint32_t n) const {
    std::vector<uint32_t> words;
    for (const auto& e : Trace("i2c_cmd")) {
      if (e["controller"] == n) words.push_back(e["word"].get<uint32_t>());
    }
    return words;
  }

 private:
  std::vector<HwAccess> Filter(HwAccess::Kind kind) const {
    std::vector<HwAccess> out;
    for (const auto& a : accesses_) {
      if (a.kind == kind) out.push_back(a);
    }
    return out;
  }
  const HostHardware& Real() const { return *board_->hardware(); }
  uint64_t Absent(uint64_t value, unsigned width) const {
    if (absent_ == AbsentHardware::None) return value;
    if (absent_ == AbsentHardware::AllZeros) return 0;
    return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1);
  }

  static uint64_t RecReadMmio(uintptr_t address, unsigned width) {
    const uint64_t value = current_->Absent(current_->Real().ReadMmio(address, width), width);
    current_->accesses_.push_back({HwAccess::MmioRead, address, width, value});
    return value;
  }
  static void RecWriteMmio(uintptr_t address, unsigned width, uint64_t value) {
    current_->accesses_.push_back({HwAccess::MmioWrite, address, width, value});
    if (current_->absent_ == AbsentHardware::None) {
      current_->Real().WriteMmio(address, width, value);
    } else {
      current_->board_->Advance(vboard::kMmioAccessPs);
    }
  }
  static uint32_t RecReadPort(uint16_t port, unsigned width) {
    const uint32_t value = static_cast<uint32_t>(current_->Absent(current_->Real().ReadPort(port, width), width));
    current_->accesses_.push_back({HwAccess::PortRead, port, width, value});
    return value;
  }
  static void RecWritePort(uint16_t port, unsigned width, uint32_t value) {
    current_->accesses_.push_back({HwAccess::PortWrite, port, width, value});
    current_->Real().WritePort(port, width, value);
  }
  static uint64_t RecReadTsc() { return current_->Real().ReadTsc(); }
  static void RecPause() { current_->Real().Pause(); }

  static inline DriverBoard* current_ = nullptr;
  std::unique_ptr<vboard::Board> board_;
  AbsentHardware absent_;
  std::vector<HwAccess> accesses_;
};

}  // namespace testing_support
