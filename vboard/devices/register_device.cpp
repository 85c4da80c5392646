/*
 * Implements the default register model: parsing its keys into a RegisterDeviceConfig, writing
 * them back, and the RegisterDevice built from it. The device copies the config into its register
 * values, per-register read queues, and sets of read-only and refusing registers. A write stores
 * at the pointer unless the register is read-only. A read serves a register's queued bytes before
 * its stored value, and both writes and reads advance the pointer.
 */
#include "vboard/devices/register_device.h"

#include "vboard/base/scenario_section.h"

namespace vboard {
namespace {

class RegisterDeviceSettings : public I2cDeviceSettings {
 public:
  explicit RegisterDeviceSettings(RegisterDeviceConfig config) : config_(std::move(config)) {}

  nlohmann::ordered_json ToJson() const override {
    nlohmann::ordered_json registers = nlohmann::ordered_json::object();
    // JSON object keys are strings, so register numbers become decimal text: register 16 is
    // written as "16".
    for (const auto& [reg, value] : config_.registers) registers[std::to_string(reg)] = value;
    nlohmann::ordered_json sequences = nlohmann::ordered_json::object();
    for (const auto& [reg, values] : config_.read_sequence) sequences[std::to_string(reg)] = values;
    return {{"registers", registers},
            {"nak", config_.nak},
            {"read_sequence", sequences},
            {"read_only", config_.read_only},
            {"nak_reads", config_.nak_reads},
            {"answer_delay_us", config_.answer_delay_us},
            {"nak_registers", config_.nak_registers},
            {"nak_data", config_.nak_data}};
  }

  std::unique_ptr<I2cDevice> Create(Board&, uint32_t address) const override {
    return std::make_unique<RegisterDevice>(address, config_);
  }

 private:
  RegisterDeviceConfig config_;
};

class RegisterDeviceModel : public I2cDeviceModel {
 public:
  std::shared_ptr<const I2cDeviceSettings> Parse(ScenarioSection& s) const override {
    RegisterDeviceConfig dev;
    if (const nlohmann::json* v = s.Find("registers")) dev.registers = ScenarioByteMap(*v, s.Key("registers"), 0xFF);
    ReadBool(s, "nak", &dev.nak);
    if (const nlohmann::json* v = s.Find("read_sequence")) {
      if (!v->is_object()) FailScenarioKey(s.Key("read_sequence"), "expected an object of \"register\": [bytes]");
      for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string key = s.Key("read_sequence") + "." + it.key();
        // The key text goes through ScenarioUnsigned, capped at 0xFF like any register number.
        const uint32_t reg = static_cast<uint32_t>(ScenarioUnsigned(nlohmann::json(it.key()), key, 0xFF));
        std::vector<uint8_t> seq;
        for (uint32_t b : ScenarioUnsignedList(*it, key, 0xFF)) seq.push_back(static_cast<uint8_t>(b));
        dev.read_sequence[reg] = seq;
      }
    }
    if (const nlohmann::json* v = s.Find("read_only")) dev.read_only = ScenarioUnsignedList(*v, s.Key("read_only"), 0xFF);
    if (const nlohmann::json* v = s.Find("nak_reads")) dev.nak_reads = ScenarioUnsignedList(*v, s.Key("nak_reads"), 0xFF);
    ReadUnsigned(s, "answer_delay_us", &dev.answer_delay_us, 1000000);
    if (const nlohmann::json* v = s.Find("nak_registers")) {
      dev.nak_registers = ScenarioUnsignedList(*v, s.Key("nak_registers"), 0xFF);
    }
    if (const nlohmann::json* v = s.Find("nak_data")) dev.nak_data = ScenarioUnsignedList(*v, s.Key("nak_data"), 0xFF);
    return std::make_shared<RegisterDeviceSettings>(std::move(dev));
  }

  std::vector<I2cDeviceFault> Faults() const override {
    // Offered to the fault sweep as key overrides: refusing everything, or a 2000 µs delay before
    // each byte the device sends.
    return {{"acknowledges nothing", {{"nak", true}}},
            {"holds the clock 2 ms before each byte it sends", {{"answer_delay_us", 2000}}}};
  }
};

}  // namespace

RegisterDevice::RegisterDevice(uint32_t address, const RegisterDeviceConfig& config)
    : I2cDevice(address), config_(config) {
  // Masking folds register numbers past a byte, which RegisterDeviceEntry passes unchecked, onto
  // the low byte: 0x110 lands on 0x10.
  for (const auto& [reg, value] : config.registers) registers_[reg & 0xFF] = value;
  // Copied per device, so popping bytes in ReadData leaves the shared settings untouched for later
  // runs.
  for (const auto& [reg, values] : config.read_sequence) sequences_[reg].assign(values.begin(), values.end());
  read_only_.insert(config.read_only.begin(), config.read_only.end());
  nak_reads_.insert(config.nak_reads.begin(), config.nak_reads.end());
  nak_registers_.insert(config.nak_registers.begin(), config.nak_registers.end());
  nak_data_.insert(config.nak_data.begin(), config.nak_data.end());
}

void RegisterDevice::WriteData(uint8_t value) {
  // A read-only register drops the byte, but the pointer still moves on to the next register.
  if (!read_only_.count(pointer_)) registers_[pointer_] = value;
  ++pointer_;
}

uint8_t RegisterDevice::ReadData() {
  uint8_t value = registers_[pointer_];
  auto it = sequences_.find(pointer_);
  // Queued bytes are consumed first and never stored: with register 5 set to 9 and read_sequence
  // {"5": [1, 2]}, reads of register 5 give 1, 2, then 9.
  if (it != sequences_.end() && !it->second.empty()) {
    value = it->second.front();
    it->second.pop_front();
  }
  ++pointer_;
  return value;
}

std::unique_ptr<I2cDeviceModel> MakeRegisterDeviceModel() { return std::make_unique<RegisterDeviceModel>(); }

I2cDeviceEntry RegisterDeviceEntry(uint32_t controller, uint32_t address, std::map<uint32_t, uint8_t> registers) {
  RegisterDeviceConfig config;
  config.registers = std::move(registers);
  // No faults; the other keys take RegisterDeviceConfig's defaults.
  return I2cDeviceEntry{kRegisterDeviceModel, controller, address, std::make_shared<RegisterDeviceSettings>(config), {}};
}

}  // namespace vboard
