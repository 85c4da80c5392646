// The fuel gauge, model "fuel_gauge": a 90-byte register block whose bytes
// 44-45 hold the state of charge (little-endian) and bits 7:6 of byte 46
// the charger status; registers past the block read 0xFF and writes change
// nothing. The scenario's top-level "fuel_gauge" section places one at
// controller 0, address 0x78, where the battery gate reads it through the
// I2C bus protocol. Its scenario keys:
//   soc             state of charge at power-on (0 to 65535)
//   charger_status  0 none, 1 or 2 plugged in (3 reserved)
//   soc_per_second  how fast the charge rises while a charger is plugged in
//   unplug_at_s     the charger goes away at this simulated second
//   nak             true: the gauge acknowledges nothing
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "vboard/devices/i2c_device_model.h"

namespace vboard {

inline constexpr const char* kFuelGaugeModel = "fuel_gauge";

struct FuelGaugeConfig {
  double soc = 50;
  uint8_t charger_status = 1;
  double soc_per_second = 0.0;
  std::optional<double> unplug_at_s;
  bool nak = false;
};

class FuelGauge : public I2cDevice {
 public:
  static constexpr size_t kBlockSize = 90;
  static constexpr uint32_t kController = 0;
  static constexpr uint32_t kAddress = 0x78;
  static constexpr size_t kStateOfChargeOffset = 44;
  static constexpr size_t kChargerStatusOffset = 46;

  FuelGauge(Board& board, uint32_t address, const FuelGaugeConfig& config);

  // The gauge at the current simulated time.
  uint16_t StateOfCharge() const;
  uint8_t ChargerStatus() const;
  std::array<uint8_t, kBlockSize> RegisterBlock() const;
  // Sets a register of the block; bytes 44 to 46 follow the gauge's state
  // (the low six bits of byte 46 are kept).
  void SetRegister(size_t offset, uint8_t value) { fixed_.at(offset) = value; }

  bool Acknowledges(bool) const override { return !config_.nak; }
  uint8_t pointer() const override { return static_cast<uint8_t>(pointer_); }
  void SetPointer(uint8_t reg) override { pointer_ = reg; }
  void WriteData(uint8_t) override {}
  uint8_t ReadData() override;
  uint8_t Register(uint8_t reg) const override;
  void AddRequestFacts(nlohmann::ordered_json& fields) const override;

 private:
  double SecondsNow() const;

  Board& board_;
  FuelGaugeConfig config_;
  std::array<uint8_t, kBlockSize> fixed_{};
  // Counts on past 255: a read running off the block stays off it.
  uint32_t pointer_ = 0;
};

std::unique_ptr<I2cDeviceModel> MakeFuelGaugeModel();
// The gauge the scenario's "fuel_gauge" section places.
I2cDeviceEntry FuelGaugeEntry(FuelGaugeConfig config = {});

}  // namespace vboard
