/*
 * Implements the fuel gauge. Its model parses scenario keys into settings, and the settings build
 * one FuelGauge per run. The gauge serves a register block rebuilt on each access from fixed bytes
 * plus the charge and charger status, both computed from the simulated clock. Reads advance a
 * pointer through the block; writes change nothing.
 */
#include "vboard/devices/fuel_gauge.h"

#include <algorithm>
#include <cmath>

#include "vboard/board/board.h"
#include "vboard/base/scenario_section.h"

namespace vboard {
namespace {

constexpr uint8_t kUnansweredRegister = 0xFF;

class FuelGaugeSettings : public I2cDeviceSettings {
 public:
  explicit FuelGaugeSettings(const FuelGaugeConfig& config) : config_(config) {}

  nlohmann::ordered_json ToJson() const override {
    return {{"soc", config_.soc},
            {"charger_status", config_.charger_status},
            {"soc_per_second", config_.soc_per_second},
            {"unplug_at_s", config_.unplug_at_s ? nlohmann::ordered_json(*config_.unplug_at_s) : nullptr},
            {"nak", config_.nak}};
  }

  std::unique_ptr<I2cDevice> Create(Board& board, uint32_t address) const override {
    return std::make_unique<FuelGauge>(board, address, config_);
  }

 private:
  FuelGaugeConfig config_;
};

class FuelGaugeModel : public I2cDeviceModel {
 public:
  std::shared_ptr<const I2cDeviceSettings> Parse(ScenarioSection& s) const override {
    FuelGaugeConfig fg;
    if (const nlohmann::json* v = s.Find("soc")) {
      fg.soc = ScenarioDouble(*v, s.Key("soc"));
      if (fg.soc < 0 || fg.soc > 65535) FailScenarioKey(s.Key("soc"), "expected 0 to 65535");
    }
    ReadUnsigned(s, "charger_status", &fg.charger_status, 3);
    if (const nlohmann::json* v = s.Find("soc_per_second")) fg.soc_per_second = ScenarioDouble(*v, s.Key("soc_per_second"));
    if (const nlohmann::json* v = s.Find("unplug_at_s")) {
      // ToJson writes an absent unplug time as null, so null must parse back to none.
      if (v->is_null()) fg.unplug_at_s.reset();
      else fg.unplug_at_s = ScenarioDouble(*v, s.Key("unplug_at_s"));
    }
    ReadBool(s, "nak", &fg.nak);
    return std::make_shared<FuelGaugeSettings>(fg);
  }

  std::vector<I2cDeviceFault> Faults() const override { return {{"acknowledges nothing", {{"nak", true}}}}; }
};

}  // namespace

FuelGauge::FuelGauge(Board& board, uint32_t address, const FuelGaugeConfig& config)
    : I2cDevice(address), board_(board), config_(config) {}

double FuelGauge::SecondsNow() const {
  return static_cast<double>(board_.clock().NowPs()) / static_cast<double>(kPsPerSecond);
}

uint8_t FuelGauge::ChargerStatus() const {
  // From the unplug second on, the status reads 0 whatever was configured.
  if (config_.unplug_at_s && SecondsNow() >= *config_.unplug_at_s) return 0;
  return config_.charger_status;
}

uint16_t FuelGauge::StateOfCharge() const {
  // The charge rises while a charger is plugged in, and stays where it got to once it is unplugged.
  double charging_s = 0;
  // Keyed on the configured status, not ChargerStatus(), so the charging time is capped at the
  // unplug second instead; a negative unplug second counts as zero seconds of charging.
  if (config_.charger_status != 0) {
    charging_s = SecondsNow();
    if (config_.unplug_at_s) charging_s = std::min(charging_s, std::max(0.0, *config_.unplug_at_s));
  }
  // For example, with soc 50, soc_per_second 0.5 and unplug_at_s 10, at 30 s charging_s is 10 and
  // the charge is floor(55) = 55.
  const double charge = std::floor(config_.soc + config_.soc_per_second * charging_s);
  // Clamped because a negative rate or a long elapsed time would leave the uint16 range.
  return static_cast<uint16_t>(std::clamp(charge, 0.0, 65535.0));
}

std::array<uint8_t, FuelGauge::kBlockSize> FuelGauge::RegisterBlock() const {
  std::array<uint8_t, kBlockSize> block = fixed_;
  const uint16_t charge = StateOfCharge();
  block[kStateOfChargeOffset] = static_cast<uint8_t>(charge);
  block[kStateOfChargeOffset + 1] = static_cast<uint8_t>(charge >> 8);
  // The status takes bits 7:6; the low six bits keep whatever SetRegister put in the fixed copy.
  block[kChargerStatusOffset] = static_cast<uint8_t>((ChargerStatus() << 6) | (fixed_[kChargerStatusOffset] & 0x3F));
  return block;
}

// Leaves the pointer where it is, unlike ReadData.
uint8_t FuelGauge::Register(uint8_t reg) const { return reg < kBlockSize ? RegisterBlock()[reg] : kUnansweredRegister; }

uint8_t FuelGauge::ReadData() {
  // Each byte comes from a freshly built block, so each byte of one read reflects the clock at the
  // moment it is read.
  const uint8_t value = pointer_ < kBlockSize ? RegisterBlock()[pointer_] : kUnansweredRegister;
  ++pointer_;
  return value;
}

void FuelGauge::AddRequestFacts(nlohmann::ordered_json& fields) const {
  fields["soc"] = StateOfCharge();
  fields["charger_status"] = ChargerStatus();
}

std::unique_ptr<I2cDeviceModel> MakeFuelGaugeModel() { return std::make_unique<FuelGaugeModel>(); }

I2cDeviceEntry FuelGaugeEntry(FuelGaugeConfig config) {
  return I2cDeviceEntry{kFuelGaugeModel, FuelGauge::kController, FuelGauge::kAddress,
                        std::make_shared<FuelGaugeSettings>(config), {}};
}

}  // namespace vboard
