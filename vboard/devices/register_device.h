// The scripted register device, model "register" (the default): 256 byte
// registers behind a register pointer. Every byte written or read moves the
// pointer on. Its scenario keys:
//   registers        {"reg": byte}: values at power-on (others 0)
//   nak              true: the device acknowledges nothing
//   read_sequence    {"reg": [bytes]}: successive reads of reg return these, then its stored value
//   read_only        [reg]: registers whose writes do not stick
//   nak_reads        [reg]: with the pointer on one of them, the device refuses its address for a read
//   answer_delay_us  the clock is held low this long before each byte the device sends
//   nak_registers    [reg]: the device refuses one of these as a write's register byte
//   nak_data         [reg]: the device refuses a data byte written to one of these
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "vboard/devices/i2c_device_model.h"

namespace vboard {

inline constexpr const char* kRegisterDeviceModel = "register";

struct RegisterDeviceConfig {
  std::map<uint32_t, uint8_t> registers;
  bool nak = false;
  std::map<uint32_t, std::vector<uint8_t>> read_sequence;
  std::vector<uint32_t> read_only;
  std::vector<uint32_t> nak_reads;
  uint64_t answer_delay_us = 0;
  std::vector<uint32_t> nak_registers;
  std::vector<uint32_t> nak_data;
};

class RegisterDevice : public I2cDevice {
 public:
  RegisterDevice(uint32_t address, const RegisterDeviceConfig& config);
  bool Acknowledges(bool read) const override { return !config_.nak && !(read && nak_reads_.count(pointer_)); }
  bool AcknowledgesRegister(uint8_t reg) const override { return !nak_registers_.count(reg); }
  bool AcknowledgesData(uint8_t reg) const override { return !nak_data_.count(reg); }
  uint8_t pointer() const override { return pointer_; }
  void SetPointer(uint8_t reg) override { pointer_ = reg; }
  void WriteData(uint8_t value) override;
  uint8_t ReadData() override;
  uint8_t Register(uint8_t reg) const override { return registers_[reg]; }
  uint64_t answer_delay_us() const override { return config_.answer_delay_us; }

 private:
  RegisterDeviceConfig config_;
  std::array<uint8_t, 256> registers_{};
  std::map<uint32_t, std::deque<uint8_t>> sequences_;
  std::set<uint32_t> read_only_;
  std::set<uint32_t> nak_reads_;
  std::set<uint32_t> nak_registers_;
  std::set<uint32_t> nak_data_;
  uint8_t pointer_ = 0;
};

std::unique_ptr<I2cDeviceModel> MakeRegisterDeviceModel();
// A register device entry, as the scenario's defaults place them.
I2cDeviceEntry RegisterDeviceEntry(uint32_t controller, uint32_t address, std::map<uint32_t, uint8_t> registers = {});

}  // namespace vboard
