// The runtime support called directly. Service failures come from the
// scenario's firmware.faults; the firmware counts every service's calls. The
// wrapper below only sees the order of the lookups and the pointers handed to
// ConvertPointer, and answers the SMM lookup with what no error status can
// express (a warning, or success without an interface).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "charger_setup/module_state.h"
#include "charger_setup/runtime_support.h"
#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "shell/image_config.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;

// Compares all bytes of the two GUIDs rather than their addresses, so a lookup matches whichever
// copy of the GUID the caller passed.
bool Same(const EFI_GUID* a, const EFI_GUID& b) { return std::memcmp(a, &b, sizeof(EFI_GUID)) == 0; }

// Wraps LocateProtocol and ConvertPointer to see their arguments.
struct Services {
  // Copies of the real tables with one entry swapped in each; while a Services is alive the
  // globals point at these copies, and every other service still reaches the firmware.
  EFI_BOOT_SERVICES boot;
  EFI_RUNTIME_SERVICES runtime;
  EFI_BOOT_SERVICES* real_boot;
  EFI_RUNTIME_SERVICES* real_runtime;
  std::vector<const EFI_GUID*> located;
  // When set and returning true, the status it wrote is returned and the real LocateProtocol is
  // skipped; it may fill *interface itself.
  std::function<bool(const EFI_GUID*, VOID**, EFI_STATUS*)> locate_override;
  std::vector<VOID*> converted;  // the value before each ConvertPointer call

  // The static entry points get no context argument, so they reach the wrapper through this; they
  // use the most recently constructed Services.
  static inline Services* current = nullptr;

  // Every lookup is recorded before the override decides, so located keeps the full order even of
  // faked answers.
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* guid, VOID* registration, VOID** interface) {
    current->located.push_back(guid);
    EFI_STATUS status = EFI_SUCCESS;
    if (current->locate_override && current->locate_override(guid, interface, &status)) return status;
    return current->real_boot->LocateProtocol(guid, registration, interface);
  }
  static EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, VOID** address) {
    // Recorded before forwarding because the real call rewrites *address in place; null fields are
    // recorded too, so a run with two missing protocols shows four calls here.
    current->converted.push_back(*address);
    return current->real_runtime->ConvertPointer(disposition, address);
  }

  // Copies whatever tables the globals point at when it is constructed, so each test makes it
  // after its board.
  Services() : real_boot(gBootServices), real_runtime(gRuntimeServices) {
    current = this;
    boot = *real_boot;
    runtime = *real_runtime;
    boot.LocateProtocol = LocateProtocol;
    runtime.ConvertPointer = ConvertPointer;
    gBootServices = &boot;
    gRuntimeServices = &runtime;
  }
  // Puts back the saved tables so later code calls the firmware directly again.
  ~Services() {
    gBootServices = real_boot;
    gRuntimeServices = real_runtime;
    current = nullptr;
  }
};

// A board whose image handle carries a loaded-image protocol of the given code type.
struct RuntimeBoard {
  DriverBoard hw;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  // Installs the protocol on gImageHandle and clears ChargerSetup's module state, so fields such
  // as gRuntimeSupport do not carry over from an earlier test.
  explicit RuntimeBoard(const char* scenario, EFI_MEMORY_TYPE code_type = EfiRuntimeServicesCode) : hw(scenario) {
    loaded.ImageCodeType = code_type;
    hw.firmware().InstallProtocol(gImageHandle, kEfiLoadedImageProtocolGuid, &loaded);
    ResetChargerSetupState();
  }
};

uint64_t Calls(DriverBoard& hw, vboard::Service service) { return hw.firmware().ServiceCalls(service); }

// Counts event_group trace entries with the given action, such as "create" or "close".
size_t Actions(const DriverBoard& hw, const char* action) {
  size_t n = 0;
  for (const auto& e : hw.Trace("event_group")) n += e["action"] == action ? 1 : 0;
  return n;
}

TEST(InitRuntimeSupport, LocatesInTableOrderThenTheSmmProtocol) {
  RuntimeBoard rb("{}");
  Services services;
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  // The four PCD lookups come in the same order as the fields later converted; the SMM lookup
  // comes last.
  const EFI_GUID* expected[] = {&kPcdAccessProtocolGuid, &kEfiPcdProtocolGuid, &kPcdAccessInfoProtocolGuid,
                                &kEfiGetPcdInfoProtocolGuid, &kEfiSmmBase2ProtocolGuid};
  ASSERT_EQ(services.located.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Same(services.located[i], *expected[i])) << i;
  const auto& interfaces = rb.hw.firmware().platform_protocols()->pcd_interfaces();
  // Only the first and fourth fields are compared before the switch; the second is checked after
  // conversion below.
  EXPECT_EQ(gRuntimeSupport.PcdAccess, interfaces[0]);
  EXPECT_EQ(gRuntimeSupport.GetPcdInfo, interfaces[3]);
  EXPECT_NE(gRuntimeSupport.AddressChangeEvent, nullptr);
  EXPECT_EQ(Actions(rb.hw, "create"), 1u);

  // The switch converts the four fields in table order.
  rb.hw.firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
  // The notification has already run when SignalEventGroup returns, so the conversions are
  // recorded by now.
  ASSERT_EQ(services.converted.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(services.converted[i], interfaces[i]) << i;
  // After the switch the field holds the physical interface address plus the board's fixed virtual
  // offset.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gRuntimeSupport.Pcd),
            reinterpret_cast<uintptr_t>(interfaces[1]) + vboard::kVirtualAddressOffset);
}

TEST(InitRuntimeSupport, MissingProtocolsStayNullThroughTheConversion) {
  // The second and third lookups in table order: the PCD and PCD-access-information protocols.
  RuntimeBoard rb(R"({"firmware": {"faults": [
      {"service": "BootServices.LocateProtocol", "call": 2, "status": "EFI_NOT_FOUND"},
      {"service": "BootServices.LocateProtocol", "call": 3, "status": "EFI_NOT_FOUND"}]}})");
  Services services;
  // The faults match the 2nd and 3rd LocateProtocol calls by count, not by GUID, so they rely on
  // the lookup order checked in the test above.
  InitRuntimeSupport(gImageHandle, gSystemTable);
  EXPECT_EQ(gRuntimeSupport.Pcd, nullptr);
  EXPECT_EQ(gRuntimeSupport.PcdAccessInfo, nullptr);
  // The notification is called directly, with no event and no context.
  RuntimeAddressChangeNotify(nullptr, nullptr);
  EXPECT_EQ(services.converted.size(), 4u);
  EXPECT_EQ(gRuntimeSupport.Pcd, nullptr);
  EXPECT_EQ(gRuntimeSupport.PcdAccessInfo, nullptr);
  EXPECT_NE(gRuntimeSupport.PcdAccess, nullptr);
  // Four calls reached the wrapper, but the fields that stayed null gave no convert_pointer trace
  // entry, leaving two.
  EXPECT_EQ(rb.hw.Trace("convert_pointer").size(), 2u);
}

TEST(InitRuntimeSupport, SmmProtocolThatIsNotPlainlyThereCountsAsOutside) {
  struct Case {
    const char* name;
    EFI_STATUS status;
    bool null_interface;
  };
  // Each case answers the SMM lookup with something other than plain success with an interface.
  const Case cases[] = {
      {"warning", 1 /* a warning status */, false},
      {"not found", EFI_NOT_FOUND, true},
      {"success without interface", EFI_SUCCESS, true},
  };
  for (const Case& c : cases) {
    RuntimeBoard rb(R"({"firmware": {"smm": true}})");
    Services services;
    // Only the SMM lookup is faked; for the warning case the real interface is fetched so that
    // only the status differs.
    services.locate_override = [&c](const EFI_GUID* guid, VOID** interface, EFI_STATUS* status) {
      if (!Same(guid, kEfiSmmBase2ProtocolGuid)) return false;
      if (c.null_interface) {
        *interface = nullptr;
      } else {
        Services::current->real_boot->LocateProtocol(guid, nullptr, interface);
      }
      *status = c.status;
      return true;
    };
    EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS) << c.name;
    // In every case InSmm is never asked, the SMM table stays null and the event is created, as
    // for code outside SMM.
    EXPECT_EQ(rb.hw.firmware().platform_protocols()->in_smm_calls(), 0u) << c.name;
    EXPECT_EQ(gRuntimeSupport.SmmSystemTable, nullptr) << c.name;
    EXPECT_EQ(Calls(rb.hw, vboard::Service::kCreateEventEx), 1u) << c.name;
  }
}

TEST(InitRuntimeSupport, InSmmKeepsTheSmmTableAndRegistersNothing) {
  RuntimeBoard rb(R"({"firmware": {"smm": true}})");
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  // No wrapper here, so every call reaches the firmware's counters directly.
  EXPECT_EQ(gRuntimeSupport.SmmSystemTable, rb.hw.firmware().platform_protocols()->smst());
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kCreateEventEx), 0u);
  // In SMM the loaded-image protocol is never fetched, neither at start-up nor at tear-down.
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kHandleProtocol), 0u);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kHandleProtocol), 0u);
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kCloseEvent), 0u);
}

TEST(InitRuntimeSupport, BootServicesCodeOrNoLoadedImageRegistersNothing) {
  {
    RuntimeBoard rb("{}", EfiBootServicesCode);
    EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(Calls(rb.hw, vboard::Service::kCreateEventEx), 0u);
    EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(Calls(rb.hw, vboard::Service::kCloseEvent), 0u);
  }
  {
    // Without RuntimeBoard the module state must be reset by hand.
    DriverBoard hw("{}");  // the image handle has no loaded-image protocol
    ResetChargerSetupState();
    EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(Calls(hw, vboard::Service::kCreateEventEx), 0u);
    EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(Calls(hw, vboard::Service::kCloseEvent), 0u);
  }
}

TEST(CloseRuntimeSupport, ClosesTheEventOfARuntimeImageOnce) {
  RuntimeBoard rb("{}");
  Services services;
  ASSERT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kCloseEvent), 1u);
  EXPECT_EQ(Actions(rb.hw, "close"), 1u);
  // A second tear-down has nothing left to close.
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  // Still one: the first close left no event behind to close again.
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kCloseEvent), 1u);
  // The closed event hears no switch.
  rb.hw.firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
  // Nothing is converted, since the closed event's notification no longer runs.
  EXPECT_TRUE(services.converted.empty());
}

TEST(CloseRuntimeSupport, FailedEventCreationLeavesNothingToClose) {
  RuntimeBoard rb(R"({"firmware": {"faults": [
      {"service": "BootServices.CreateEventEx", "call": 1, "status": "EFI_OUT_OF_RESOURCES"}]}})");
  // The CreateEventEx failure becomes InitRuntimeSupport's own status.
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gRuntimeSupport.AddressChangeEvent, nullptr);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(Calls(rb.hw, vboard::Service::kCloseEvent), 0u);
}

TEST(ChargerSetupShell, OldSystemTableIsRefusedBeforeAnyServiceIsCalled) {
  // Null service tables: any call would crash the test.
  EFI_SYSTEM_TABLE st{};
  // One below the configured minimum 0x00020000, so the revision check refuses it.
  st.Hdr.Revision = 0x0001FFFF;
  EXPECT_EQ(RunImage(kImageConfig, nullptr, &st), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(kImageConfig.MinimumRevision, 0x00020000u);
  // CloseRuntimeSupport is the only tear-down step; it undoes the event that InitRuntimeSupport
  // created.
  EXPECT_EQ(kImageConfig.TeardownStepCount, 1u);
  EXPECT_EQ(kImageConfig.TeardownSteps[0], &CloseRuntimeSupport);
}

}  // namespace
