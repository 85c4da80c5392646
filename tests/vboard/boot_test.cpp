// Whole boots of both images on the virtual board: the shell, the time base
// and the firmware data lookups as firmware would run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "efi/efi_guids.h"
#include "tests/support/boot.h"
#include "vboard/executor/shared_object_executor.h"

namespace {

using testing_support::Boot;
using testing_support::BootScenario;

TEST(Boot, FirstImageCalibratesAndPublishesSecondAdopts) {
  Boot boot = BootScenario(R"({"images": ["BatteryGate", "ChargerSetup"], "chip": {"tsc_hz": 1600000000}})");
  ASSERT_EQ(boot.result.images.size(), 2u);
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.images[1].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.outcome, vboard::Outcome::Boot);
  const auto installs = boot.OfKind("config_table");
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["guid"], "DBA6A7E3-BB57-4BE7-8AF8-D578DB7E5687");
  // The published block holds the measurement, within 0.1 %.
  const EFI_SYSTEM_TABLE* st = boot.firmware().SystemTable();
  const UINT64* published = nullptr;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (memcmp(&st->ConfigurationTable[i].VendorGuid, &kTscFrequencyTableGuid, sizeof(EFI_GUID)) == 0) {
      published = static_cast<const UINT64*>(st->ConfigurationTable[i].VendorTable);
    }
  }
  ASSERT_NE(published, nullptr);
  EXPECT_NEAR(static_cast<double>(*published), 1.6e9, 1.6e9 * 0.001);
  // ChargerSetup measured nothing: its whole load, I2C transfers included,
  // took less than the millisecond a measurement costs on its own.
  EXPECT_LT(boot.result.images[1].sim_us, 1000.0);
  EXPECT_EQ(boot.result.leaked_allocations, 0u);
}

TEST(Boot, ChargerSetupRefusesAUefi1SystemTableAndCallsNothing) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "firmware": {"system_table_revision": "0x0001000A"}})");
  ASSERT_EQ(boot.result.images.size(), 1u);
  EXPECT_EQ(boot.result.images[0].status, EFI_INCOMPATIBLE_VERSION);
  EXPECT_TRUE(boot.OfKind("config_table").empty());
  EXPECT_EQ(boot.firmware().PoolAllocations(), 0u);
  EXPECT_EQ(boot.result.images[0].sim_us, 0.0);
}

TEST(Boot, ChargerSetupRunsOnExactlyRevision2) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "firmware": {"system_table_revision": "0x00020000"}})");
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.OfKind("config_table").size(), 1u);
}

TEST(Boot, BatteryGateRunsWhateverTheRevision) {
  Boot boot = BootScenario(R"({"images": ["BatteryGate"], "firmware": {"system_table_revision": 0}})");
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.OfKind("config_table").size(), 1u);
}

TEST(Boot, StepsAfterAMissingHobListStillRun) {
  // No HOB list: the HOB step fails, the time base before it and the work after it run.
  Boot boot = BootScenario(R"({"images": ["BatteryGate", "ChargerSetup"], "firmware": {"hob_list": false}})");
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(boot.result.images[1].status, EFI_SUCCESS);
  EXPECT_EQ(boot.OfKind("config_table").size(), 1u);
}

TEST(Boot, PresentTscTableIsAdoptedByBothWithoutMeasuring) {
  // The battery gate disabled: it only reads "Setup".
  Boot boot = BootScenario(R"({"firmware": {"tsc_table": 2000000000, "setup": {"bytes": {"456": 0}}}})");
  EXPECT_TRUE(boot.OfKind("config_table").empty());
  // The gate's "Setup" buffer is the only pool block taken.
  EXPECT_EQ(boot.firmware().PoolAllocations(), 1u);
  // Neither spent the millisecond of a measurement (ChargerSetup's I2C work takes less).
  for (const auto& image : boot.result.images) EXPECT_LT(image.sim_us, 1000.0);
}

TEST(Boot, ChargingScreenOnOvmfsModesCentresAndPlacesTheCursorByTheCurrentMode) {
  // What OVMF offers: graphics 1280 x 800, text console 100 x 31 as its
  // current mode (not mode 0).
  Boot boot = BootScenario(R"({"images": ["BatteryGate"],
    "firmware": {"gop": {"width": 1280, "height": 800}, "console": {"columns": 100, "rows": 31},
                 "setup": {"size": 870, "bytes": {"455": 25, "456": 1}}},
    "fuel_gauge": {"soc": 10, "charger_status": 1, "soc_per_second": 1}})");
  ASSERT_EQ(boot.result.images.size(), 1u);
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  const auto fills = boot.OfKind("blt");
  ASSERT_GE(fills.size(), 3u);
  // Terminal, body and interior around the origin (590, 300).
  EXPECT_EQ(fills[0]["x"], 635);
  EXPECT_EQ(fills[0]["y"], 296);
  EXPECT_EQ(fills[1]["x"], 590);
  EXPECT_EQ(fills[1]["y"], 300);
  EXPECT_EQ(fills[2]["x"], 592);
  EXPECT_EQ(fills[2]["y"], 302);
  vboard::Json last_cursor;
  for (const auto& op : boot.OfKind("console_op")) {
    if (op["op"] == "cursor") last_cursor = op;
  }
  ASSERT_FALSE(last_cursor.is_null());
  EXPECT_EQ(last_cursor["column"], 40);
  EXPECT_EQ(last_cursor["row"], 26);
}

}  // namespace

namespace {

// Each load copies the image into the system's temporary folder: TMPDIR
// when set. The copy keeps the image's name and stays while the image is
// loaded (a debugger reads it), one per load; it goes with the image. A
// TMPDIR that is not a folder is an error naming the image.
TEST(ImageLoader, CopiesIntoTheTemporaryFolderTmpdirNames) {
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved != nullptr ? saved : "";
  const std::filesystem::path folder = std::filesystem::current_path() / "image-loader-tmpdir";
  std::filesystem::create_directories(folder);
  const HostHardware hardware{};
  struct Case {
    std::string tmpdir;
    bool loads;
  };
  const Case cases[] = {{folder.string(), true}, {(folder / "missing").string(), false}};
  for (const Case& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    try {
      vboard::SharedObjectExecutor image(
          {"BatteryGate", vboard::ImageBuild::Host, vboard::DefaultImageDir() + "/BatteryGate.vbimage"}, &hardware);
      EXPECT_TRUE(c.loads) << c.tmpdir;
      EXPECT_EQ(image.name(), "BatteryGate");
      const std::filesystem::path copy = image.path();
      EXPECT_EQ(copy.filename(), "BatteryGate.vbimage");
      EXPECT_EQ(copy.parent_path().parent_path(), folder);
      EXPECT_EQ(std::filesystem::file_size(copy),
                std::filesystem::file_size(vboard::DefaultImageDir() + "/BatteryGate.vbimage"));
      vboard::SharedObjectExecutor second(
          {"BatteryGate", vboard::ImageBuild::Host, vboard::DefaultImageDir() + "/BatteryGate.vbimage"}, &hardware);
      EXPECT_NE(second.path(), image.path());
      EXPECT_TRUE(std::filesystem::exists(copy));
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.loads) << c.tmpdir << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("BatteryGate"), std::string::npos) << e.what();
    }
    // The copies are gone with their images.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.tmpdir;
  }
  if (saved != nullptr) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
  std::filesystem::remove_all(folder);
}

}  // namespace
