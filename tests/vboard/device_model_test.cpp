// A device model defined in this file alone: the registry takes it, a
// scenario names it, and the board's controllers and bus protocol reach it
// like the built-in ones.
#include <gtest/gtest.h>

#include "tests/support/boot.h"
#include "vboard/devices/i2c_device_model.h"
#include "vboard/scenario/scenario.h"
#include "vboard/scenario/scenario_json.h"
#include "vboard/base/scenario_section.h"

namespace {

// Answers every read with the last byte written (the register byte
// included), starting from "start"; counts the bytes it saw.
class EchoDevice : public vboard::I2cDevice {
 public:
  EchoDevice(uint32_t address, uint8_t start) : I2cDevice(address), last_(start) {}
  // The flag is ignored, so the device acknowledges every address phase it is asked about; the
  // controller-wire case below checks ack on each read.
  bool Acknowledges(bool) const override { return true; }
  uint8_t pointer() const override { return last_; }
  // The register byte goes through Saw like data, so it becomes the byte later reads return: after
  // SetPointer(74) a read gives 74, which is what the controller-wire case compares against
  // "register".
  void SetPointer(uint8_t reg) override { Saw(reg); }
  void WriteData(uint8_t value) override { Saw(value); }
  // Counts the byte but leaves last_ alone, so reads in a row all return the same byte: after
  // register 0 is written, a 90-byte block read comes back as 90 zeros.
  uint8_t ReadData() override {
    ++bytes_;
    return last_;
  }
  uint8_t Register(uint8_t) const override { return last_; }
  // Adds the running byte count to the bus-request trace event; the bus-protocol case reads it as
  // 91, one register byte plus 90 read bytes.
  void AddRequestFacts(vboard::Json& fields) const override { fields["echo_bytes"] = bytes_; }

 private:
  // Shared by SetPointer and WriteData: each byte written, register byte included, both replaces
  // the echoed value and adds one to the count.
  void Saw(uint8_t value) {
    last_ = value;
    ++bytes_;
  }
  // Holds "start" only until the first byte is written; in the bus-protocol case the register byte
  // 0 replaces 9 before any read.
  uint8_t last_;
  uint32_t bytes_ = 0;
};

class EchoSettings : public vboard::I2cDeviceSettings {
 public:
  explicit EchoSettings(uint8_t start) : start_(start) {}
  // Writes only the model's own key; the round-trip case still finds model and address in the
  // written entry.
  nlohmann::ordered_json ToJson() const override { return {{"start", start_}}; }
  // The Board is unused; each call builds a fresh EchoDevice at the given address from the parsed
  // start byte.
  std::unique_ptr<vboard::I2cDevice> Create(vboard::Board&, uint32_t address) const override {
    return std::make_unique<EchoDevice>(address, start_);
  }

 private:
  uint8_t start_;
};

class EchoModel : public vboard::I2cDeviceModel {
 public:
  // The last argument bounds the value, so "start": 300 fails naming 'i2c_devices[0].start'; a key
  // Parse never reads, such as "registers", is refused as unknown, as the key-checking case shows.
  std::shared_ptr<const vboard::I2cDeviceSettings> Parse(vboard::ScenarioSection& entry) const override {
    uint8_t start = 0;
    vboard::ReadUnsigned(entry, "start", &start, 0xFF);
    return std::make_shared<EchoSettings>(start);
  }
};

// A namespace-scope object, so it is constructed before the tests run and the scenarios below can
// name the model "echo".
const vboard::I2cDeviceModelRegistration kEcho("echo", std::make_unique<EchoModel>());

TEST(DeviceModel, AModelFromATestFileAnswersThroughTheBusProtocol) {
  // The echo device takes the fuel gauge's place: the gate writes register
  // 0 and reads the 90-byte block, all 0: no charge, no charger.
  testing_support::Boot boot = testing_support::BootScenario(
      R"({"images": ["BatteryGate"], "pmic_calls": [],
          "i2c_devices": [{"model": "echo", "controller": 0, "address": "0x78", "start": 9}]})");
  const auto requests = boot.OfKind("i2c_bus_request");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["address"], 0x78);
  EXPECT_EQ(requests[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(requests[0]["write"], vboard::Json::array({0}));
  EXPECT_EQ(requests[0]["echo_bytes"], 91);  // one written, 90 read
  // No "soc" fact: the echo device adds only its own key to the request event.
  EXPECT_FALSE(requests[0].contains("soc"));
  // All 90 bytes read as 0, so the gate sees no charge and shuts the board down.
  EXPECT_EQ(boot.result.outcome, vboard::Outcome::Shutdown);
}

TEST(DeviceModel, AModelFromATestFileAnswersOnTheControllerWire) {
  // ChargerSetup reads its identity registers 74 and 75 of device 7 on
  // controller 2: each read echoes the register byte just written.
  testing_support::Boot boot = testing_support::BootScenario(
      R"({"images": ["ChargerSetup"], "pmic_calls": [],
          "i2c_devices": [{"model": "echo", "controller": 2, "address": 7}, {"controller": 6, "address": "0x34"}]})");
  // Only reads on controller 2 are counted; the entry at 6/0x34, which has no "model", gives
  // ChargerSetup the device it writes the charger on.
  size_t reads = 0;
  for (const auto& e : boot.OfKind("i2c")) {
    if (e["controller"] != 2 || e["op"] != "read") continue;
    ++reads;
    ASSERT_EQ(e["data"].size(), 1u);
    // SetPointer made the register byte the echoed value, so each one-byte read returns its own
    // register number.
    EXPECT_EQ(e["data"][0], e["register"]);
    EXPECT_TRUE(e["ack"].get<bool>());
  }
  // Keeps the loop from passing when no read on controller 2 was traced at all.
  EXPECT_GT(reads, 0u);
}

TEST(DeviceModel, EachModelChecksItsOwnKeysAndWritesThemBack) {
  struct Case {
    const char* devices;
    const char* error;  // empty: valid
  };
  // The index in each message counts entries in the list: in the fourth case the bad key sits in
  // entry [1], behind a first entry that is valid.
  const Case cases[] = {
      {R"([{"model": "echo", "start": 300}])", "'i2c_devices[0].start'"},
      {R"([{"model": "echo", "registers": {"1": 2}}])", "'i2c_devices[0].registers': unknown key"},
      {R"([{"model": "fuel_gauge", "soc": 70000}])", "'i2c_devices[0].soc'"},
      {R"([{"controller": 6}, {"model": "fuel_gauge", "start": 1}])", "'i2c_devices[1].start': unknown key"},
      {R"([{"model": "no such model"}])", "'i2c_devices[0].model'"},
      {R"([{"model": 3}])", "'i2c_devices[0].model'"},
      {R"([{"model": "echo", "start": 5, "address": "0x20"}, {"model": "fuel_gauge", "controller": 1, "soc": 7},
          {"model": "register", "nak_reads": [4]}])", ""},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"i2c_devices": )") + c.devices + "}";
    if (*c.error != '\0') {
      try {
        vboard::ParseScenarioText(text);
        // Reached only if parsing accepted text that should fail.
        ADD_FAILURE() << "accepted " << text;
      } catch (const vboard::ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    // Valid text is written, parsed back from the written JSON and written again; both writings
    // must match, so no key is lost or altered on the way.
    const vboard::Json written = vboard::ScenarioToJson(vboard::ParseScenarioText(text));
    EXPECT_EQ(vboard::ScenarioToJson(vboard::ParseScenario(written)), written);
    const auto& devices = written["i2c_devices"];
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]["model"], "echo");
    EXPECT_EQ(devices[0]["start"], 5);
    // The address comes back in the hex string form it was given in.
    EXPECT_EQ(devices[0]["address"], "0x20");
    EXPECT_EQ(devices[1]["model"], "fuel_gauge");
    EXPECT_EQ(devices[1]["soc"], 7.0);
    EXPECT_EQ(devices[2]["model"], "register");
    EXPECT_EQ(devices[2]["nak_reads"], vboard::Json::array({4}));
  }
}

}  // namespace
