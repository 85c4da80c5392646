// ChargerSetup booted on the virtual board: the identity code chooses the
// charger settings, and one boot of both images shares the time base.
#include <gtest/gtest.h>

#include <cstring>

#include "efi/efi_guids.h"
#include "tests/support/boot.h"
#include "vboard/chip/chip.h"
#include "vboard/chip/i2c_controller_model.h"
#include "vboard/run/i2c_summary.h"

namespace {

using testing_support::Boot;
using testing_support::BootScenario;
using vboard::Json;

std::string ChargerScenario(const std::string& identity_registers) {
  return R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000},
             "i2c_devices": [{"controller": 2, "address": 7, "registers": )" +
         identity_registers + R"(},
                             {"controller": 6, "address": "0x34", "registers": {"53": "0x55", "51": "0x55"}}]})";
}

// (controller, address, op, register, data) of each access, in order.
std::vector<std::string> Accesses(Boot& boot) {
  std::vector<std::string> out;
  for (const auto& e : boot.OfKind("i2c")) {
    out.push_back(std::to_string(e["controller"].get<int>()) + "/" + std::to_string(e["address"].get<int>()) + " " +
                  e["op"].get<std::string>() + " " + e["register"].dump() + " " + e["data"].dump());
  }
  return out;
}

TEST(ConfigureCharger, IdentityCodeChoosesTheSettings) {
  struct Case {
    int identity;
    int reg53;
    int reg51;
  };
  const Case cases[] = {
      {173, 0x08, 0xEA}, {220, 0x98, 0x62}, {174, 0x98, 0xEA}, {236, 0x98, 0xEA}, {0, 0x98, 0xEA},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(ChargerScenario(R"({"74": 1, "75": )" + std::to_string(c.identity) + "}"));
    ASSERT_EQ(boot.result.images.size(), 1u);
    EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
    // Exactly two reads and two writes, register 53 before 51.
    const std::string id = std::to_string(c.identity);
    EXPECT_EQ(Accesses(boot), (std::vector<std::string>{
                                  "2/7 read 74 [1]",
                                  "2/7 read 75 [" + id + "]",
                                  "6/52 write 53 [" + std::to_string(c.reg53) + "]",
                                  "6/52 write 51 [" + std::to_string(c.reg51) + "]",
                              }))
        << c.identity;
    vboard::I2cDevice* charger = boot.board().chip().i2c()->controller(6).FindDevice(0x34);
    EXPECT_EQ(charger->Register(53), c.reg53) << c.identity;
    EXPECT_EQ(charger->Register(51), c.reg51) << c.identity;
    EXPECT_EQ(boot.result.leaked_allocations, 0u);
  }
}

TEST(ConfigureCharger, IdentityNotMarkedValidLeavesTheChargerAlone) {
  const char* const cases[] = {
      R"({"74": 0, "75": 173})",
      R"({"74": 2, "75": 173})",
      R"({"74": 255, "75": 220})",
  };
  for (const char* registers : cases) {
    Boot boot = BootScenario(ChargerScenario(registers));
    EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
    const auto accesses = Accesses(boot);
    ASSERT_EQ(accesses.size(), 1u) << registers;
    EXPECT_EQ(accesses[0].rfind("2/7 read 74", 0), 0u) << registers;
    // No transfer on controller 6 at all: no command, no semaphore.
    for (const auto& e : boot.OfKind("i2c_cmd")) EXPECT_EQ(e["controller"], 2) << registers;
    for (const auto& e : boot.OfKind("sideband")) EXPECT_NE(e["register"], 0x10E) << registers;
  }
}

TEST(ConfigureCharger, IdentityDeviceThatDoesNotAnswerLeavesTheChargerAlone) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000},
                               "i2c_devices": [{"controller": 2, "address": 7, "nak": true, "registers": {"74": 1}},
                                               {"controller": 6, "address": "0x34"}]})");
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  for (const auto& e : boot.OfKind("i2c_cmd")) EXPECT_EQ(e["controller"], 2);
}

TEST(ConfigureCharger, ChargerThatDoesNotAnswerStillGetsBothWrites) {
  Boot refused = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000},
                                  "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                                                  {"controller": 6, "address": "0x34", "nak": true}]})");
  EXPECT_EQ(refused.result.images[0].status, EFI_SUCCESS);
  std::vector<uint32_t> words;
  for (const auto& e : refused.OfKind("i2c_cmd")) {
    if (e["controller"] == 6) words.push_back(e["word"].get<uint32_t>());
  }
  // Each write's address is refused a byte after its register command left
  // the FIFO: the data byte queued meanwhile is flushed by the abort, and the
  // second write is made all the same.
  EXPECT_EQ(words, (std::vector<uint32_t>{0x435, 0x208, 0x433, 0x2EA}));
  for (const auto& e : refused.OfKind("i2c")) {
    if (e["controller"] == 6) {
      EXPECT_EQ(e["ack"], false);
    }
  }
}

// The charger refuses one of its two settings, as its register byte or as
// the data byte: that write fails on its own, with the semaphore it took let
// go, and the other setting is still written.
TEST(ConfigureCharger, ARefusedSettingLeavesTheOtherWritten) {
  for (const char* refusal : {"nak_registers", "nak_data"}) {
    for (const int refused : {53, 51}) {
      SCOPED_TRACE(std::string(refusal) + " " + std::to_string(refused));
      Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000},
          "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}},
                          {"controller": 6, "address": "0x34", "registers": {"53": "0x55", "51": "0x55"}, ")" +
                               std::string(refusal) + R"(": [)" + std::to_string(refused) + "]}]}");
      EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
      vboard::I2cDevice* charger = boot.board().chip().i2c()->controller(6).FindDevice(0x34);
      EXPECT_EQ(charger->Register(53), refused == 53 ? 0x55 : 0x08);
      EXPECT_EQ(charger->Register(51), refused == 51 ? 0x55 : 0xEA);
      // Each write takes the semaphore and lets it go.
      size_t requests = 0;
      size_t releases = 0;
      for (const auto& e : boot.OfKind("sideband")) {
        if (e["register"] != 0x10E || e["op"] != "write") continue;
        ((e["value"].get<uint32_t>() & 2) ? requests : releases) += 1;
      }
      EXPECT_EQ(requests, 2u);
      EXPECT_EQ(releases, 2u);
    }
  }
}

TEST(ConfigureCharger, NeverGrantedSemaphoreLeavesTheChargerAloneInBoundedTime) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000},
                               "chip": {"semaphore": {"grant_after_us": null}}})");
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.outcome, vboard::Outcome::Boot);
  for (const auto& e : boot.OfKind("i2c_cmd")) EXPECT_EQ(e["controller"], 2);
  // Two semaphore waits of about 30 ms each.
  EXPECT_GT(boot.result.images[0].sim_us, 60000.0);
  EXPECT_LT(boot.result.images[0].sim_us, 70000.0);
}

TEST(ConfigureCharger, SummaryLineForTheRunner) {
  Boot boot = BootScenario(ChargerScenario(R"({"74": 1, "75": 220})"));
  EXPECT_EQ(vboard::SummarizeI2cAccesses(boot.board().trace().Events(), "ChargerSetup"),
            "ChargerSetup: read 2/7 reg 0x4A identity valid = 0x01, reg 0x4B identity code = 0xDC; "
            "wrote 6/0x34 reg 0x35 charger setting 1 = 0x98, reg 0x33 charger setting 2 = 0x62");
  EXPECT_EQ(vboard::SummarizeI2cAccesses(boot.board().trace().Events(), "BatteryGate"), "");
}

const UINT64* PublishedTscFrequency(Boot& boot) {
  const EFI_SYSTEM_TABLE* st = boot.firmware().SystemTable();
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &kTscFrequencyTableGuid, sizeof(EFI_GUID)) == 0) {
      return static_cast<const UINT64*>(st->ConfigurationTable[i].VendorTable);
    }
  }
  return nullptr;
}

TEST(WholeBoot, BatteryGateCalibratesAndChargerSetupAdoptsWithoutMeasuring) {
  Boot boot = BootScenario(R"({"images": ["BatteryGate", "ChargerSetup"], "pmic_calls": []})");
  ASSERT_EQ(boot.result.images.size(), 2u);
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.images[1].status, EFI_SUCCESS);
  // One table, installed while BatteryGate ran.
  std::vector<std::string> order;
  for (const auto& e : boot.board().trace().Events()) {
    if (e["kind"] == "config_table") order.push_back("install");
    if (e["kind"] == "image_start") order.push_back(e["image"].get<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"BatteryGate", "install", "ChargerSetup"}));
  const UINT64* published = PublishedTscFrequency(boot);
  ASSERT_NE(published, nullptr);
  const UINT64 frequency = *published;
  // ChargerSetup did its work ...
  EXPECT_EQ(boot.board().chip().i2c()->controller(6).FindDevice(0x34)->Register(53), 0x08);
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
  const double charger_us = boot.result.images[1].sim_us;
  boot.session.reset();  // one board at a time
  // ... and took as long as it does with that table present from the start:
  // no measurement, and delays on the very same time base.
  Boot alone = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": )" +
                            std::to_string(frequency) + "}}");
  EXPECT_NEAR(charger_us, alone.result.images[0].sim_us, 1.0);
}

}  // namespace
