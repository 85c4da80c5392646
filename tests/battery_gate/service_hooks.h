// For tests that call the gate's code directly on a DriverBoard: the board's
// boot and runtime services wrapped, so a test can see the calls in order.
// Service failures come from the scenario's firmware.faults, not from here;
// the hooks only change what no error status expresses: the bytes of fresh
// pool, and a GetVariable that answers success with a size it made up.
// Installing the hooks points the module state at the wrapped tables;
// destroying them points it back.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/module_state.h"

namespace gate_testing {

struct ServiceHooks {
  EFI_BOOT_SERVICES boot;
  EFI_RUNTIME_SERVICES runtime;
  EFI_BOOT_SERVICES* real_boot;
  EFI_RUNTIME_SERVICES* real_runtime;

  // Byte every fresh block is filled with (the real firmware's fill when empty).
  std::optional<uint8_t> fresh_pool_fill;
  // Called instead of the real GetVariable when set.
  std::function<EFI_STATUS(UINTN* size, VOID* data)> get_variable;

  // Every wrapped call, in order: "AllocatePool 16", "FreePool", "CreateEvent",
  // "SetTimer", "CloseEvent", "LocateHandleBuffer", "OpenProtocol", "RaiseTPL 8", "RestoreTPL 4".
  std::vector<std::string> calls;
  std::vector<VOID*> freed;
  std::vector<VOID*> event_contexts;
  std::vector<EFI_STATUS> close_event_statuses;

  static inline ServiceHooks* current = nullptr;

  ServiceHooks() : boot(*gBootServices), runtime(*gRuntimeServices), real_boot(gBootServices),
                   real_runtime(gRuntimeServices) {
    current = this;
    boot.AllocatePool = AllocatePool;
    boot.FreePool = FreePool;
    boot.CreateEvent = CreateEvent;
    boot.SetTimer = SetTimer;
    boot.CloseEvent = CloseEvent;
    boot.LocateHandleBuffer = LocateHandleBuffer;
    boot.OpenProtocol = OpenProtocol;
    boot.RaiseTPL = RaiseTpl;
    boot.RestoreTPL = RestoreTpl;
    runtime.GetVariable = GetVariable;
    gBootServices = &boot;
    gRuntimeServices = &runtime;
  }
  ~ServiceHooks() {
    gBootServices = real_boot;
    gRuntimeServices = real_runtime;
    current = nullptr;
  }
  ServiceHooks(const ServiceHooks&) = delete;
  ServiceHooks& operator=(const ServiceHooks&) = delete;

  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    current->calls.push_back("AllocatePool " + std::to_string(size));
    const EFI_STATUS status = current->real_boot->AllocatePool(type, size, buffer);
    if (!EFI_ERROR(status) && current->fresh_pool_fill) memset(*buffer, *current->fresh_pool_fill, size);
    return status;
  }
  static EFI_STATUS EFIAPI FreePool(VOID* buffer) {
    current->calls.push_back("FreePool");
    current->freed.push_back(buffer);
    return current->real_boot->FreePool(buffer);
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                       EFI_EVENT* event) {
    current->calls.push_back("CreateEvent");
    current->event_contexts.push_back(context);
    return current->real_boot->CreateEvent(type, tpl, notify, context, event);
  }
  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
    current->calls.push_back("SetTimer");
    return current->real_boot->SetTimer(event, type, trigger);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    current->calls.push_back("CloseEvent");
    const EFI_STATUS status = current->real_boot->CloseEvent(event);
    current->close_event_statuses.push_back(status);
    return status;
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key,
                                              UINTN* count, EFI_HANDLE** buffer) {
    current->calls.push_back("LocateHandleBuffer");
    return current->real_boot->LocateHandleBuffer(type, guid, key, count, buffer);
  }
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface, EFI_HANDLE agent,
                                        EFI_HANDLE controller, UINT32 attributes) {
    current->calls.push_back("OpenProtocol");
    return current->real_boot->OpenProtocol(handle, guid, interface, agent, controller, attributes);
  }
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL tpl) {
    current->calls.push_back("RaiseTPL " + std::to_string(tpl));
    return current->real_boot->RaiseTPL(tpl);
  }
  static VOID EFIAPI RestoreTpl(EFI_TPL tpl) {
    current->calls.push_back("RestoreTPL " + std::to_string(tpl));
    current->real_boot->RestoreTPL(tpl);
  }
  static EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                       VOID* data) {
    current->calls.push_back("GetVariable");
    if (current->get_variable) return current->get_variable(size, data);
    return current->real_runtime->GetVariable(name, guid, attributes, size, data);
  }
};

}  // namespace gate_testing
