// Image entry: revision check, start-up steps, work, tear-down on error.
#include "shell/driver_entry.h"

#include "shell/image_config.h"

EFI_STATUS RunImage(const ImageConfig& Config, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (Config.MinimumRevision != 0 && SystemTable->Hdr.Revision < Config.MinimumRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  // Step statuses are ignored: every step runs whatever the earlier ones returned.
  for (UINTN i = 0; i < Config.StartupStepCount; ++i) {
    Config.StartupSteps[i](ImageHandle, SystemTable);
  }
  EFI_STATUS status = Config.Work(ImageHandle, SystemTable);
  if (EFI_ERROR(status)) {
    for (UINTN i = 0; i < Config.TeardownStepCount; ++i) {
      Config.TeardownSteps[i](ImageHandle, SystemTable);
    }
  }
  return status;
}

extern "C" EFI_STATUS EFIAPI EfiDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return RunImage(kImageConfig, ImageHandle, SystemTable);
}
