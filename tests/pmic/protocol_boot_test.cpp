// The PMIC protocol as firmware around the images sees it: one instance per
// image on the image's own handle for board types 0 to 4, each pointing at
// the table of its board's set; none without a usable record.
#include <gtest/gtest.h>

#include <map>

#include "efi/efi_guids.h"
#include "tests/support/boot.h"
#include "vboard/run/pmic_calls.h"
#include "vboard/trace/trace.h"

namespace {

using testing_support::Boot;
using testing_support::BootScenario;

// The documented name of the protocol.
constexpr char kPmicProtocolGuidText[] = "90B48D16-D8AD-4613-9BC2-966B418CF14B";

std::string BothImages(const std::string& platform_info) {
  return R"({"images": ["BatteryGate", "ChargerSetup"], "fuel_gauge": {"soc": 90}, "pmic_calls": [],
             "firmware": {"platform_info": )" + platform_info + "}}";
}

std::map<std::string, int> InstallsByImage(Boot& boot) {
  std::map<std::string, int> installs;
  for (const auto& e : boot.OfKind("protocol")) {
    EXPECT_EQ(e["action"], "install");
    if (e["guid"] == kPmicProtocolGuidText) ++installs[e["image"].get<std::string>()];
  }
  return installs;
}

TEST(PmicProtocol, EachImageInstallsItOnceWithItsBoardsTable) {
  // The descriptor of each board's set.
  struct Descriptor {
    UINT8 controller, aux, main;
  };
  const Descriptor descriptors[] = {{6, 0x5E, 0x6E}, {6, 0x5E, 0x5E}, {6, 0x34, 0x34}, {6, 0x5E, 0x6E}, {6, 0x5E, 0x6E}};
  EXPECT_EQ(vboard::GuidToString(kPmicProtocolGuid), kPmicProtocolGuidText);
  for (UINT8 type = 0; type <= 4; ++type) {
    Boot boot = BootScenario(BothImages(R"({"board_type": )" + std::to_string(type) + "}"));
    const std::map<std::string, int> expected = {{"BatteryGate", 1}, {"ChargerSetup", 1}};
    EXPECT_EQ(InstallsByImage(boot), expected) << int(type);
    EXPECT_EQ(boot.firmware().HandlesWithProtocol(kPmicProtocolGuid).size(), 2u);
    for (const char* image : {"BatteryGate", "ChargerSetup"}) {
      const vboard::PmicProtocolInstance found = vboard::LocatePmicProtocol(boot.firmware(), image);
      ASSERT_NE(found.protocol, nullptr) << image << " " << int(type);
      EXPECT_EQ(found.image, image);
      EXPECT_EQ(found.protocol->Revision, kPmicProtocolRevision);
      EXPECT_EQ(found.protocol->BoardType, type);
      const PmicOperations* ops = found.protocol->Operations;
      ASSERT_NE(ops, nullptr);
      EXPECT_EQ(ops->Descriptor.SetNumber, type);
      EXPECT_EQ(ops->Descriptor.Controller, descriptors[type].controller);
      EXPECT_EQ(ops->Descriptor.AuxAddress, descriptors[type].aux);
      EXPECT_EQ(ops->Descriptor.MainAddress, descriptors[type].main);
      // Every set fills Initialize with its own handler.
      EXPECT_NE(ops->Initialize, nullptr);
    }
    // Each image's instance is its own: separate images, separate tables.
    EXPECT_NE(vboard::LocatePmicProtocol(boot.firmware(), "BatteryGate").protocol->Operations,
              vboard::LocatePmicProtocol(boot.firmware(), "ChargerSetup").protocol->Operations);
    // Without a name: the last image that installed one.
    EXPECT_EQ(vboard::LocatePmicProtocol(boot.firmware(), "").image, "ChargerSetup");
  }
}

TEST(PmicProtocol, NoTableNoProtocol) {
  for (const std::string& scenario :
       {BothImages(R"({"board_type": 5})"), BothImages(R"({"board_type": 255})"), BothImages("null"),
        BothImages(R"({"board_type": 2, "size": 169})"), BothImages(R"({"board_type": 2, "size": 0})"),
        std::string(R"({"images": ["BatteryGate", "ChargerSetup"], "fuel_gauge": {"soc": 90}, "pmic_calls": [],
                        "firmware": {"hob_list": false}})")}) {
    Boot boot = BootScenario(scenario);
    EXPECT_TRUE(boot.OfKind("protocol").empty()) << scenario;
    EXPECT_TRUE(boot.firmware().HandlesWithProtocol(kPmicProtocolGuid).empty()) << scenario;
    EXPECT_EQ(vboard::LocatePmicProtocol(boot.firmware(), "").protocol, nullptr);
    // The images return what they return with a record.
    ASSERT_EQ(boot.result.images.size(), 2u);
    for (const auto& image : boot.result.images) EXPECT_EQ(image.status, EFI_SUCCESS) << image.name << scenario;
  }
}

TEST(PmicProtocol, TheInstallIsTracedAfterTheSelection) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": []})");
  const auto installs = boot.OfKind("protocol");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["guid"], kPmicProtocolGuidText);
  EXPECT_EQ(installs[0]["image"], "ChargerSetup");
  EXPECT_EQ(installs[0]["action"], "install");
}

}  // namespace
