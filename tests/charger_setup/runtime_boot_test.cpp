// ChargerSetup's runtime support as the firmware sees it in a boot: the
// address-change event, the four conversions at the virtual-address switch,
// and the revision check.
#include <gtest/gtest.h>

#include "tests/support/boot.h"
#include "vboard/firmware/platform_protocols.h"

namespace {

using testing_support::Boot;
using testing_support::BootScenario;

std::string Scenario(const char* firmware) {
  return std::string(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"tsc_table": 1600000000, )") + firmware + "}}";
}

size_t Count(Boot& boot, const char* kind, const char* action) {
  size_t n = 0;
  for (const auto& e : boot.OfKind(kind)) n += e["action"] == action ? 1 : 0;
  return n;
}

TEST(RuntimeSupport, RuntimeCodeOutsideSmmConvertsTheFourPointersAtTheSwitch) {
  Boot boot = BootScenario(Scenario(R"("image_code_type": "runtime", "smm": false)"));
  EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(Count(boot, "event_group", "create"), 1u);
  EXPECT_EQ(Count(boot, "event_group", "close"), 0u);
  // A signal event at TPL_NOTIFY in the address-change group, whose
  // notification is ChargerSetup's own code and takes no context.
  const auto created = boot.OfKind("event_group").at(0);
  EXPECT_EQ(created["action"], "create");
  EXPECT_EQ(created["group"], "virtual_address_change");
  EXPECT_EQ(created["event_type"], "EVT_NOTIFY_SIGNAL");
  EXPECT_EQ(created["tpl"], "TPL_NOTIFY");
  EXPECT_EQ(created["notify"], "ChargerSetup");
  EXPECT_EQ(created["context"], nullptr);
  const auto conversions = boot.OfKind("convert_pointer");
  const auto& interfaces = boot.firmware().platform_protocols()->pcd_interfaces();
  ASSERT_EQ(conversions.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(conversions[i]["before"].get<uint64_t>(), reinterpret_cast<uintptr_t>(interfaces[i])) << i;
  }
  // They happen at the switch, after the image returned.
  double returned = 0;
  for (const auto& e : boot.OfKind("image_return")) returned = e["t_us"];
  EXPECT_GE(conversions[0]["t_us"].get<double>(), returned);
  EXPECT_EQ(boot.firmware().platform_protocols()->in_smm_calls(), 1u);
  EXPECT_EQ(boot.firmware().platform_protocols()->get_smst_calls(), 0u);
}

// Every event both images create in a boot where the gate waits for the
// charge: what each is, as the firmware was asked for it.
TEST(RuntimeSupport, EveryEventTheImagesCreateHasItsTypeAndLevel) {
  Boot boot = BootScenario(R"({"firmware": {"image_code_type": "runtime"},
                               "fuel_gauge": {"soc": 15, "charger_status": 1, "soc_per_second": 1}, "pmic_calls": []})");
  struct Created {
    const char* kind;
    const char* caller;
    const char* event_type;
    const char* tpl;
    const char* context;  // nullptr: none
  };
  const Created expected[] = {
      {"timer", "BatteryGate", "EVT_TIMER|EVT_NOTIFY_SIGNAL", "TPL_CALLBACK", "pool"},
      {"event_group", "ChargerSetup", "EVT_NOTIFY_SIGNAL", "TPL_NOTIFY", nullptr},
  };
  std::vector<vboard::Json> creates;
  for (const auto& e : boot.board().trace().Events()) {
    if ((e["kind"] == "timer" || e["kind"] == "event_group") && e["action"] == "create") creates.push_back(e);
  }
  ASSERT_EQ(creates.size(), std::size(expected));
  for (size_t i = 0; i < creates.size(); ++i) {
    const Created& want = expected[i];
    EXPECT_EQ(creates[i]["kind"], want.kind) << i;
    EXPECT_EQ(creates[i]["caller"], want.caller) << i;
    EXPECT_EQ(creates[i]["event_type"], want.event_type) << i;
    EXPECT_EQ(creates[i]["tpl"], want.tpl) << i;
    // The notification is the creating image's own code.
    EXPECT_EQ(creates[i]["notify"], want.caller) << i;
    EXPECT_EQ(creates[i]["context"], want.context ? vboard::Json(want.context) : vboard::Json(nullptr)) << i;
  }
}

TEST(RuntimeSupport, NoEventForBootServicesCodeOrInSmm) {
  struct Case {
    const char* firmware;
    size_t smst_calls;
  };
  const Case cases[] = {
      {R"("image_code_type": "boot", "smm": false)", 0},
      {R"("image_code_type": "runtime", "smm": true)", 1},
      {R"("image_code_type": "boot", "smm": true)", 1},
  };
  for (const Case& c : cases) {
    Boot boot = BootScenario(Scenario(c.firmware));
    EXPECT_EQ(boot.result.images[0].status, EFI_SUCCESS) << c.firmware;
    EXPECT_EQ(Count(boot, "event_group", "create"), 0u) << c.firmware;
    EXPECT_TRUE(boot.OfKind("convert_pointer").empty()) << c.firmware;
    EXPECT_EQ(boot.firmware().platform_protocols()->get_smst_calls(), c.smst_calls) << c.firmware;
    // The charger is programmed all the same.
    EXPECT_EQ(boot.OfKind("i2c").size(), 4u) << c.firmware;
  }
}

TEST(RuntimeSupport, SystemTableBelowRevisionTwoIsRefusedBeforeAnything) {
  Boot boot = BootScenario(R"({"images": ["ChargerSetup"], "pmic_calls": [], "firmware": {"system_table_revision": "0x0001FFFF"}})");
  EXPECT_EQ(boot.result.images[0].status, EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(boot.result.images[0].sim_us, 0.0);
  for (const auto& e : boot.board().trace().Events()) {
    // Only the loader's own events, the switch the session signals and the run's end.
    const std::string kind = e["kind"];
    EXPECT_TRUE(kind == "image_start" || kind == "image_return" || kind == "event_group" || kind == "run_end")
        << kind;
    if (kind == "event_group") {
      EXPECT_EQ(e["action"], "signal");
    }
  }
  EXPECT_EQ(boot.firmware().PoolAllocations(), 0u);
  EXPECT_EQ(boot.firmware().platform_protocols()->in_smm_calls(), 0u);
}

}  // namespace
