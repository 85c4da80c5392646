// A scenario: the board, its firmware and its devices, as a JSON file
// describes them. Every key is optional; the defaults are a board of board
// type 2 with a half-charged battery and a charger present.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vboard/executor/image_executor.h"
#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/i2c_device_model.h"
#include "vboard/devices/register_device.h"
#include "vboard/scenario/expectations.h"
#include "vboard/firmware/service_faults.h"
#include "vboard/base/scenario_section.h"

namespace vboard {

struct SetupVariable {
  uint32_t size = 870;
  std::map<uint32_t, uint8_t> bytes = {{455, 20}, {456, 1}};
};

struct GopConfig {
  uint32_t width = 800;
  uint32_t height = 600;
};

struct ConsoleConfig {
  uint32_t columns = 80;
  uint32_t rows = 25;
};

struct PlatformInfo {
  uint8_t board_type = 2;
  uint8_t board_variant = 0;
  // Data bytes of the record; bytes 2 and 169 hold the variant and the type
  // when the record reaches them.
  uint32_t size = 256;
};

// The largest record a GUID HOB can carry (its length is 16 bits, header included).
constexpr uint32_t kMaxPlatformInfoSize = 0xFFFF - 24;

// An I2C bus protocol instance that must not be chosen by the fuel-gauge path.
struct I2cBusDecoy {
  uint32_t cid = 0;
  std::string cidstr;
  bool short_node = false;  // a node of length below 4 before the end node
};

struct I2cBusConfig {
  std::vector<uint32_t> controllers = {0};
  std::optional<uint64_t> status;  // every request returns it
  std::vector<I2cBusDecoy> decoys;
};

struct FirmwareConfig {
  uint32_t system_table_revision = 0x00020046;
  std::optional<SetupVariable> setup = SetupVariable{};
  std::optional<GopConfig> gop = GopConfig{};
  ConsoleConfig console;
  std::optional<uint64_t> tsc_table;
  std::optional<PlatformInfo> platform_info = PlatformInfo{};
  bool hob_list = true;
  std::optional<uint8_t> policy_flag = 0;
  std::optional<std::map<uint32_t, uint64_t>> controller_area;
  // Short form of a BootServices.AllocatePool fault with EFI_OUT_OF_RESOURCES.
  std::optional<uint64_t> pool_fail_at;
  std::vector<ServiceFault> faults;
  std::string image_code_type = "runtime";
  bool smm = false;
  I2cBusConfig i2c_bus;
};

struct SemaphoreConfig {
  bool in_use = true;
  std::optional<uint64_t> grant_after_us = 0;  // empty: never granted
};

struct MemoryEnabledController {
  uint32_t controller = 0;
  uint32_t bar0 = 0;
  uint32_t bar1 = 0;
};

// Misbehaviours of one I2C controller, for robustness runs.
struct I2cFaultConfig {
  uint32_t controller = 0;
  bool never_idle = false;      // status bit 5 (busy) always reads 1
  bool never_enables = false;   // enable status never rises; the controller sends nothing
  bool never_disables = false;  // enable status never falls
  bool never_drains = false;    // commands are accepted but never go out
  bool tx_full = false;         // the transmit FIFO reports full and accepts nothing
  bool no_read_data = false;    // read commands run on the wire, but no byte reaches the receive FIFO
};

struct ChipConfig {
  uint64_t tsc_hz = 1600000000;
  uint8_t revision = 0x11;
  uint32_t function_disable = 0;
  bool pm_decode_enabled = true;
  bool pm_timer_present = true;  // false: the timer port reads all ones, as on boards without it
  uint32_t pm_timer_start = 0;  // PM timer count at power-on (24 bits)
  SemaphoreConfig semaphore;
  std::vector<uint32_t> pci_hidden;
  std::vector<MemoryEnabledController> memory_enabled;
  std::vector<I2cFaultConfig> i2c_faults;
  // The Nth address phase on any controller (1-based, counted from power-on)
  // gets no acknowledge, whatever device it names.
  std::optional<uint64_t> i2c_nak_at;
  // The Nth register byte (the first byte of a write) on any controller
  // gets no acknowledge.
  std::optional<uint64_t> i2c_register_nak_at;
  // false (the default): a command leaves the transmit FIFO as it starts on
  // the wire, as on this controller family, and a refusal aborts at its
  // acknowledge bit, after the level has fallen. true: each command stays in
  // the FIFO until its acknowledge has passed.
  bool i2c_fifo_holds_until_ack = false;
};

// Which build of an image runs: "build" and "file" of an image entry.
struct ImageChoice {
  ImageBuild build = ImageBuild::Host;
  std::string file;  // empty: <name>.vbimage or <name>.efi from the build's folders
};

struct Scenario {
  std::vector<std::string> images = {"BatteryGate", "ChargerSetup"};
  std::vector<ImageChoice> image_choices = {{}, {}};  // one per image
  // Draws of the faults given a "probability": the same seed, the same run.
  uint64_t seed = 0;
  double max_sim_seconds = 3600;
  FirmwareConfig firmware;
  // The gauge at controller 0, address 0x78 ("fuel_gauge" section).
  I2cDeviceEntry fuel_gauge = FuelGaugeEntry();
  ChipConfig chip;
  std::vector<I2cDeviceEntry> i2c_devices = {
      RegisterDeviceEntry(2, 7, {{74, 1}, {75, 173}}),
      RegisterDeviceEntry(6, 0x34),  // the charger
  };
  std::map<uint32_t, uint32_t> sideband = {{0x137, 0x64000000}};
  // PMIC operations called after the images return; none unless asked.
  nlohmann::json pmic_calls = nlohmann::json::array();
  // What the run must do ("expect"); none by default.
  Expectations expect;
};

// Parses a scenario; throws ScenarioError naming the offending key.
Scenario ParseScenario(const nlohmann::json& document);
Scenario ParseScenarioText(const std::string& text);
// Also throws std::runtime_error for a file that cannot be read.
Scenario LoadScenarioFile(const std::string& path);

}  // namespace vboard
