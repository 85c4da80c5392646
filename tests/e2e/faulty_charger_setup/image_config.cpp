// ChargerSetup with a classic runtime-driver mistake, for the Linux hand-off
// case only (never shipped): the shipped image, plus a start-up step that
// registers a second address-change notification which tidies up after
// itself by closing its event through the boot services kept at load. The
// firmware signals the group inside SetVirtualAddressMap, after
// ExitBootServices, when the boot services are gone: the firmware has
// emptied its boot-services table, so the call jumps through a null entry
// while the operating system waits in SetVirtualAddressMap.
#include "charger_setup/configure_charger.h"
#include "charger_setup/runtime_support.h"
#include "efi/efi_guids.h"
#include "hw/time_base.h"
#include "pmic/pmic_protocol.h"
#include "pmic/pmic_select.h"
#include "shell/firmware_tables.h"
#include "shell/image_config.h"
#include "shell/module_state.h"

namespace {

EFI_EVENT gTidyEvent = nullptr;

VOID EFIAPI CloseEventAtRuntime(EFI_EVENT, VOID*) {
  // The mistake: a boot service called after ExitBootServices.
  gBootServices->CloseEvent(gTidyEvent);
  gTidyEvent = nullptr;
}

EFI_STATUS RegisterBootServiceCallAtRuntime(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return gBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CloseEventAtRuntime, nullptr,
                                      &kEfiEventGroupVirtualAddressChangeGuid, &gTidyEvent);
}

// ChargerSetup's steps (images/charger_setup/image_config.cpp) with the
// faulty one after its runtime support.
constexpr ImageStep kStartupSteps[] = {
    KeepRuntimeServicesTable,
    KeepBootServicesTables,
    InitRuntimeSupport,
    RegisterBootServiceCallAtRuntime,
    InitTimeBase,
    LocateHobList,
    SelectPmicSet,
    InstallPmicProtocol,
};
constexpr ImageStep kTeardownSteps[] = {
    CloseRuntimeSupport,
};

}  // namespace

const ImageConfig kImageConfig = {
    0x00020000,
    kStartupSteps,
    sizeof(kStartupSteps) / sizeof(kStartupSteps[0]),
    ConfigureChargerWork,
    kTeardownSteps,
    sizeof(kTeardownSteps) / sizeof(kTeardownSteps[0]),
};
