// The runtime support called directly, with the firmware's services wrapped
// so each test can see the calls and make some of them fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "charger_setup/runtime_support.h"
#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "shell/image_config.h"
#include "tests/support/driver_board.h"

namespace {

using testing_support::DriverBoard;

bool Same(const EFI_GUID* a, const EFI_GUID& b) { return std::memcmp(a, &b, sizeof(EFI_GUID)) == 0; }

// Wraps the board's boot and runtime services; a test may answer a
// LocateProtocol or CreateEventEx itself.
struct Services {
  EFI_BOOT_SERVICES boot;
  EFI_RUNTIME_SERVICES runtime;
  EFI_BOOT_SERVICES* real_boot;
  EFI_RUNTIME_SERVICES* real_runtime;
  std::vector<const EFI_GUID*> located;
  std::function<bool(const EFI_GUID*, VOID**, EFI_STATUS*)> locate_override;
  std::optional<EFI_STATUS> create_event_status;
  size_t create_event_calls = 0;
  size_t close_event_calls = 0;
  size_t handle_protocol_calls = 0;
  std::vector<VOID*> converted;  // the value before each ConvertPointer call

  static inline Services* current = nullptr;

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* guid, VOID* registration, VOID** interface) {
    current->located.push_back(guid);
    EFI_STATUS status = EFI_SUCCESS;
    if (current->locate_override && current->locate_override(guid, interface, &status)) return status;
    return current->real_boot->LocateProtocol(guid, registration, interface);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                         const EFI_GUID* group, EFI_EVENT* event) {
    ++current->create_event_calls;
    if (current->create_event_status) return *current->create_event_status;
    return current->real_boot->CreateEventEx(type, tpl, notify, context, group, event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    ++current->close_event_calls;
    return current->real_boot->CloseEvent(event);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
    ++current->handle_protocol_calls;
    return current->real_boot->HandleProtocol(handle, guid, interface);
  }
  static EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, VOID** address) {
    current->converted.push_back(*address);
    return current->real_runtime->ConvertPointer(disposition, address);
  }

  Services() : real_boot(gBootServices), real_runtime(gRuntimeServices) {
    current = this;
    boot = *real_boot;
    runtime = *real_runtime;
    boot.LocateProtocol = LocateProtocol;
    boot.CreateEventEx = CreateEventEx;
    boot.CloseEvent = CloseEvent;
    boot.HandleProtocol = HandleProtocol;
    runtime.ConvertPointer = ConvertPointer;
    gBootServices = &boot;
    gRuntimeServices = &runtime;
  }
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
  explicit RuntimeBoard(const char* scenario, EFI_MEMORY_TYPE code_type = EfiRuntimeServicesCode) : hw(scenario) {
    loaded.ImageCodeType = code_type;
    hw.firmware().InstallProtocol(gImageHandle, kEfiLoadedImageProtocolGuid, &loaded);
    gRuntimeSupport = {};
  }
};

size_t Actions(const DriverBoard& hw, const char* action) {
  size_t n = 0;
  for (const auto& e : hw.Trace("event_group")) n += e["action"] == action ? 1 : 0;
  return n;
}

TEST(InitRuntimeSupport, LocatesInTableOrderThenTheSmmProtocol) {
  RuntimeBoard rb("{}");
  Services services;
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  const EFI_GUID* expected[] = {&kPcdAccessProtocolGuid, &kEfiPcdProtocolGuid, &kPcdAccessInfoProtocolGuid,
                                &kEfiGetPcdInfoProtocolGuid, &kEfiSmmBase2ProtocolGuid};
  ASSERT_EQ(services.located.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Same(services.located[i], *expected[i])) << i;
  const auto& interfaces = rb.hw.firmware().platform_protocols()->pcd_interfaces();
  EXPECT_EQ(gRuntimeSupport.PcdAccess, interfaces[0]);
  EXPECT_EQ(gRuntimeSupport.GetPcdInfo, interfaces[3]);
  EXPECT_NE(gRuntimeSupport.AddressChangeEvent, nullptr);
  EXPECT_EQ(Actions(rb.hw, "create"), 1u);

  // The switch converts the four fields in table order.
  rb.hw.firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
  ASSERT_EQ(services.converted.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(services.converted[i], interfaces[i]) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gRuntimeSupport.Pcd),
            reinterpret_cast<uintptr_t>(interfaces[1]) + vboard::kVirtualAddressOffset);
}

TEST(InitRuntimeSupport, MissingProtocolsStayNullThroughTheConversion) {
  RuntimeBoard rb("{}");
  Services services;
  services.locate_override = [](const EFI_GUID* guid, VOID** interface, EFI_STATUS* status) {
    if (Same(guid, kEfiPcdProtocolGuid) || Same(guid, kPcdAccessInfoProtocolGuid)) {
      *interface = nullptr;
      *status = EFI_NOT_FOUND;
      return true;
    }
    return false;
  };
  InitRuntimeSupport(gImageHandle, gSystemTable);
  EXPECT_EQ(gRuntimeSupport.Pcd, nullptr);
  EXPECT_EQ(gRuntimeSupport.PcdAccessInfo, nullptr);
  RuntimeAddressChangeNotify(nullptr, nullptr);
  EXPECT_EQ(services.converted.size(), 4u);
  EXPECT_EQ(gRuntimeSupport.Pcd, nullptr);
  EXPECT_EQ(gRuntimeSupport.PcdAccessInfo, nullptr);
  EXPECT_NE(gRuntimeSupport.PcdAccess, nullptr);
  EXPECT_EQ(rb.hw.Trace("convert_pointer").size(), 2u);
}

TEST(InitRuntimeSupport, SmmProtocolThatIsNotPlainlyThereCountsAsOutside) {
  struct Case {
    const char* name;
    EFI_STATUS status;
    bool null_interface;
  };
  const Case cases[] = {
      {"warning", 1 /* a warning status */, false},
      {"not found", EFI_NOT_FOUND, true},
      {"success without interface", EFI_SUCCESS, true},
  };
  for (const Case& c : cases) {
    RuntimeBoard rb(R"({"firmware": {"smm": true}})");
    Services services;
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
    EXPECT_EQ(rb.hw.firmware().platform_protocols()->in_smm_calls(), 0u) << c.name;
    EXPECT_EQ(gRuntimeSupport.SmmSystemTable, nullptr) << c.name;
    EXPECT_EQ(services.create_event_calls, 1u) << c.name;
  }
}

TEST(InitRuntimeSupport, InSmmKeepsTheSmmTableAndRegistersNothing) {
  RuntimeBoard rb(R"({"firmware": {"smm": true}})");
  Services services;
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(gRuntimeSupport.SmmSystemTable, rb.hw.firmware().platform_protocols()->smst());
  EXPECT_EQ(services.create_event_calls, 0u);
  EXPECT_EQ(services.handle_protocol_calls, 0u);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(services.handle_protocol_calls, 0u);
  EXPECT_EQ(services.close_event_calls, 0u);
}

TEST(InitRuntimeSupport, BootServicesCodeOrNoLoadedImageRegistersNothing) {
  {
    RuntimeBoard rb("{}", EfiBootServicesCode);
    Services services;
    EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(services.create_event_calls, 0u);
    EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(services.close_event_calls, 0u);
  }
  {
    DriverBoard hw("{}");  // the image handle has no loaded-image protocol
    gRuntimeSupport = {};
    Services services;
    EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(services.create_event_calls, 0u);
    EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
    EXPECT_EQ(services.close_event_calls, 0u);
  }
}

TEST(CloseRuntimeSupport, ClosesTheEventOfARuntimeImageOnce) {
  RuntimeBoard rb("{}");
  Services services;
  ASSERT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(services.close_event_calls, 1u);
  EXPECT_EQ(Actions(rb.hw, "close"), 1u);
  // A second tear-down has nothing left to close.
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(services.close_event_calls, 1u);
  // The closed event hears no switch.
  rb.hw.firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
  EXPECT_TRUE(services.converted.empty());
}

TEST(CloseRuntimeSupport, FailedEventCreationLeavesNothingToClose) {
  RuntimeBoard rb("{}");
  Services services;
  services.create_event_status = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(InitRuntimeSupport(gImageHandle, gSystemTable), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gRuntimeSupport.AddressChangeEvent, nullptr);
  EXPECT_EQ(CloseRuntimeSupport(gImageHandle, gSystemTable), EFI_SUCCESS);
  EXPECT_EQ(services.close_event_calls, 0u);
}

TEST(ChargerSetupShell, OldSystemTableIsRefusedBeforeAnyServiceIsCalled) {
  // Null service tables: any call would crash the test.
  EFI_SYSTEM_TABLE st{};
  st.Hdr.Revision = 0x0001FFFF;
  EXPECT_EQ(RunImage(kImageConfig, nullptr, &st), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(kImageConfig.MinimumRevision, 0x00020000u);
  EXPECT_EQ(kImageConfig.TeardownStepCount, 1u);
  EXPECT_EQ(kImageConfig.TeardownSteps[0], &CloseRuntimeSupport);
}

}  // namespace
