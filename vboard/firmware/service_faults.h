// Faults of the simulated firmware's services: every boot service, runtime
// service and protocol member the images call that returns a status can be
// made to fail the calls a schedule picks (vboard/base/fault_schedule.h). Each
// entry point asks Inject() first; a call that fails does nothing else and
// returns the scenario's status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/efi_status.h"
#include "vboard/base/fault_schedule.h"

namespace vboard {

enum class Service : uint8_t {
  kAllocatePool,
  kFreePool,
  kCreateEvent,
  kCreateEventEx,
  kSetTimer,
  kCloseEvent,
  kHandleProtocol,
  kInstallProtocolInterface,
  kInstallConfigurationTable,
  kLocateHandleBuffer,
  kLocateProtocol,
  kOpenProtocol,
  kStall,
  kGetVariable,
  kConvertPointer,
  kOutputString,
  kClearScreen,
  kSetCursorPosition,
  kEnableCursor,
  kQueryMode,
  kBlt,
  kSubmitRequest,
  kInSmm,
  kGetSmstLocation,
  kCount,
};

struct ServiceInfo {
  Service service;
  const char* name;        // as a scenario names it
  EFI_STATUS usual_error;  // the failure the sweep injects
};

// Indexed by Service.
inline constexpr std::array<ServiceInfo, static_cast<size_t>(Service::kCount)> kServices = {{
    {Service::kAllocatePool, "BootServices.AllocatePool", EFI_OUT_OF_RESOURCES},
    {Service::kFreePool, "BootServices.FreePool", EFI_INVALID_PARAMETER},
    {Service::kCreateEvent, "BootServices.CreateEvent", EFI_OUT_OF_RESOURCES},
    {Service::kCreateEventEx, "BootServices.CreateEventEx", EFI_OUT_OF_RESOURCES},
    {Service::kSetTimer, "BootServices.SetTimer", EFI_INVALID_PARAMETER},
    {Service::kCloseEvent, "BootServices.CloseEvent", EFI_INVALID_PARAMETER},
    {Service::kHandleProtocol, "BootServices.HandleProtocol", EFI_UNSUPPORTED},
    {Service::kInstallProtocolInterface, "BootServices.InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
    {Service::kInstallConfigurationTable, "BootServices.InstallConfigurationTable", EFI_OUT_OF_RESOURCES},
    {Service::kLocateHandleBuffer, "BootServices.LocateHandleBuffer", EFI_OUT_OF_RESOURCES},
    {Service::kLocateProtocol, "BootServices.LocateProtocol", EFI_NOT_FOUND},
    {Service::kOpenProtocol, "BootServices.OpenProtocol", EFI_UNSUPPORTED},
    {Service::kStall, "BootServices.Stall", EFI_INVALID_PARAMETER},
    {Service::kGetVariable, "RuntimeServices.GetVariable", EFI_DEVICE_ERROR},
    {Service::kConvertPointer, "RuntimeServices.ConvertPointer", EFI_NOT_FOUND},
    {Service::kOutputString, "TextOutput.OutputString", EFI_DEVICE_ERROR},
    {Service::kClearScreen, "TextOutput.ClearScreen", EFI_DEVICE_ERROR},
    {Service::kSetCursorPosition, "TextOutput.SetCursorPosition", EFI_DEVICE_ERROR},
    {Service::kEnableCursor, "TextOutput.EnableCursor", EFI_UNSUPPORTED},
    {Service::kQueryMode, "TextOutput.QueryMode", EFI_DEVICE_ERROR},
    {Service::kBlt, "GraphicsOutput.Blt", EFI_DEVICE_ERROR},
    {Service::kSubmitRequest, "I2cBus.SubmitRequest", EFI_DEVICE_ERROR},
    {Service::kInSmm, "SmmBase2.InSmm", EFI_DEVICE_ERROR},
    {Service::kGetSmstLocation, "SmmBase2.GetSmstLocation", EFI_DEVICE_ERROR},
}};

// The service a scenario names, if it is one of the table's.
std::optional<Service> ServiceNamed(std::string_view name);
const char* ServiceName(Service service);

// One scenario entry: the calls of service its schedule picks (counted from
// 1) return status. source is the entry's scenario key, "firmware.faults[2]".
struct ServiceFault {
  std::string service;
  FaultSchedule schedule;
  EFI_STATUS status = 0;
  std::string source;
};

// A fault entry that fails exactly one call.
ServiceFault SingleCallFault(std::string service, uint64_t call, EFI_STATUS status, std::string source);

// Counts the calls of every service and says which one fails.
class ServiceFaults {
 public:
  // The call an entry failed.
  struct Hit {
    const ServiceFault* fault;
    uint64_t call;
  };

  explicit ServiceFaults(const std::vector<ServiceFault>& faults);
  // Counts this call of service; the first entry that fails it, if any.
  std::optional<Hit> Inject(Service service);
  uint64_t Calls(Service service) const { return calls_[static_cast<size_t>(service)]; }

 private:
  struct Planned {
    Service service;
    ServiceFault fault;
  };
  std::vector<Planned> planned_;
  std::array<uint64_t, static_cast<size_t>(Service::kCount)> calls_{};
};

}  // namespace vboard
