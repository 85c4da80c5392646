// What distinguishes one image's shell from the other's: its minimum
// system-table revision, its start-up steps, its work and its tear-down.
// Each image defines kImageConfig in images/<image>/.
#pragma once

#include "efi/efi_system_table.h"

typedef EFI_STATUS (*ImageStep)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

struct ImageConfig {
  UINT32 MinimumRevision;  // 0: no check
  const ImageStep* StartupSteps;
  UINTN StartupStepCount;
  ImageStep Work;
  const ImageStep* TeardownSteps;
  UINTN TeardownStepCount;
};

extern const ImageConfig kImageConfig;

// Runs an image through its configuration; the entry point calls it.
EFI_STATUS RunImage(const ImageConfig& Config, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
