// Platform stand-in: a UEFI application that gives OVMF what the tablet's
// firmware has before the battery drivers load (the "Setup" variable, the
// I2C bus protocol instances with the fuel gauge, the TSC-frequency table),
// then loads and starts the images named on its command line and reports
// what came back. Everything it prints starts with "StandIn: ".
#include "efi/efi_protocols.h"
#include "efi/efi_guids.h"
#include "print/console_print.h"
#include "shell/module_state.h"
#include "tests/e2e/standin/fuel_gauge_bus.h"
#include "tests/e2e/standin/image_launch.h"
#include "tests/e2e/standin/platform_data.h"
#include "tests/e2e/standin/platform_record.h"
#include "tests/e2e/standin/pmic_protocol_report.h"
#include "tests/e2e/standin/standin_options.h"

namespace {

// Any memory type except the three listed prints as "other".
const CHAR16* CodeTypeName(UINT32 Type) {
  switch (Type) {
    case EfiLoaderCode: return u"loader code";
    case EfiBootServicesCode: return u"boot-services code";
    case EfiRuntimeServicesCode: return u"runtime-services code";
    default: return u"other";
  }
}

// Called after each image has started, so every image's line shows the bus counters at that point
// in the run.
VOID PrintGaugeCounts() {
  const FuelGaugeCounts counts = ReadFuelGaugeCounts();
  ConsolePrint(u"StandIn: fuel-gauge requests %ld, other-bus requests %ld, malformed requests %ld, last charge %d\n",
               counts.GaugeRequests, counts.OtherBusRequests, counts.MalformedRequests, UINTN{counts.LastCharge});
}

// Sets up what the images expect in a fixed order: Setup variable, TSC table, board record, I2C
// bus instances. It then starts each image, removes the bus instances, answers the lookups and
// restores the HOB list. A failed setup step returns its status at once.
EFI_STATUS RunCase(EFI_HANDLE ImageHandle, const StandInOptions& Options) {
  PrintConsoleModes();

  UINT8 secureBoot = 0;
  const EFI_STATUS secureBootStatus = ReadSecureBoot(&secureBoot);
  ConsolePrint(u"StandIn: SecureBoot variable: %d (%r)\n", UINTN{secureBoot}, secureBootStatus);

  if (Options.WriteSetup) {
    const EFI_STATUS status = WriteSetupVariable(Options.ChargeLimit, Options.GateEnable);
    ConsolePrint(u"StandIn: Setup variable: limit %d, enable %d (%r)\n", UINTN{Options.ChargeLimit},
                 UINTN{Options.GateEnable}, status);
    if (EFI_ERROR(status)) return status;
  }

  // The measurement is kept apart from tscHz because the fuel gauge gets the measured value even
  // when tsc=N publishes a different one.
  const UINT64 measuredHz = MeasureTscFrequency();
  UINT64 tscHz = measuredHz;
  if (Options.PublishTscTable) {
    // TscHz is 0 unless tsc=N was given, and then the measured value is published. tscHz receives
    // whatever PublishTscFrequency reports back.
    const UINT64 wanted = Options.TscHz != 0 ? Options.TscHz : measuredHz;
    const EFI_STATUS status = PublishTscFrequency(wanted, &tscHz);
    ConsolePrint(u"StandIn: TSC-frequency table: %ld Hz (measured %ld Hz) (%r)\n", tscHz, measuredHz, status);
    if (EFI_ERROR(status)) return status;
  }

  // Zero-initialised so Swapped starts FALSE when no record is given, since RestoreHobList is
  // called at the end in every case that gets that far.
  HobListSwap hobList = {};
  if (Options.GiveBoardRecord) {
    const EFI_STATUS status = GivePlatformRecord(Options.BoardType, &hobList);
    ConsolePrint(u"StandIn: platform-information record: board type %d (%r)\n", UINTN{Options.BoardType}, status);
    if (EFI_ERROR(status)) return status;
  }

  const FuelGaugeSetting gauge = {Options.Charge, Options.ChargerStatus, Options.RisePerSecond, measuredHz};
  // From here on, status carries the run's result. A failed install means no image starts, and the
  // loop stops at the first image that cannot be loaded.
  EFI_STATUS status = InstallI2cBusInstances(gauge);
  ConsolePrint(u"StandIn: I2C bus instances: %ld; fuel gauge: charge %d, charger status %d, rise %d per second (%r)\n",
               I2cBusInstanceCount(), UINTN{gauge.Charge}, UINTN{gauge.ChargerStatus}, UINTN{gauge.RisePerSecond},
               status);

  for (UINTN i = 0; i < Options.ImageCount && !EFI_ERROR(status); ++i) {
    const CHAR16* name = Options.Images[i];
    ConsolePrint(u"StandIn: starting %s\n", name);
    const LaunchResult result = LaunchImageFile(ImageHandle, name);
    // Only a load failure ends the run. A failing StartStatus is printed and the next image still
    // starts.
    if (EFI_ERROR(result.LoadStatus)) {
      ConsolePrint(u"StandIn: %s could not be loaded: %r\n", name, result.LoadStatus);
      status = result.LoadStatus;
      break;
    }
    ConsolePrint(u"StandIn: %s returned %r (0x%lX)\n", name, result.StartStatus, result.StartStatus);
    if (result.StaysLoaded) {
      ConsolePrint(u"StandIn: %s stays loaded, code type %d (%s)\n", name, UINTN{result.CodeType},
                   CodeTypeName(result.CodeType));
    } else {
      ConsolePrint(u"StandIn: %s is not loaded any more\n", name);
    }
    PrintGaugeCounts();
    // The report needs a board record, and the image must still be loaded, because the protocol is
    // looked up on that image's own handle.
    if (Options.GiveBoardRecord && result.StaysLoaded) ReportPmicProtocol(result.Image, name, Options.CallPmic);
  }
  if (Options.GiveBoardRecord) ReportPmicProtocolCount();

  // Removed only after every image has run and been reported.
  RemoveI2cBusInstances();

  // Lookups run after all images, so each one tells what is still loaded at the end of the case.
  for (UINTN i = 0; i < Options.LookupCount; ++i) {
    UINT32 codeType = 0;
    if (FindLoadedImage(Options.Lookups[i], &codeType)) {
      ConsolePrint(u"StandIn: %s is loaded, code type %d (%s)\n", Options.Lookups[i], UINTN{codeType},
                   CodeTypeName(codeType));
    } else {
      ConsolePrint(u"StandIn: %s is not loaded\n", Options.Lookups[i]);
    }
  }
  // Reached even when an image failed to load, because status is returned only after this.
  RestoreHobList(&hobList);
  return status;
}

// Unless console=given, the images print through the firmware's console splitter. The shell's
// console is put back after the case whatever its status, and only then is "done" printed.
EFI_STATUS RunStandIn(EFI_HANDLE ImageHandle, const StandInOptions& Options) {
  ConsoleSwap console = {};
  if (Options.KeepGivenConsole) {
    ConsolePrint(u"StandIn: console-out handle: the one the stand-in was given\n");
  } else {
    const EFI_STATUS status = UseFirmwareConsole(&console);
    ConsolePrint(u"StandIn: console-out handle: the firmware's console splitter (%r)\n", status);
    if (EFI_ERROR(status)) return status;
  }
  const EFI_STATUS status = RunCase(ImageHandle, Options);
  RestoreShellConsole(&console);
  ConsolePrint(u"StandIn: done (%r)\n", status);
  return status;
}

}  // namespace

// The image's entry point, named to the linker.
extern "C" EFI_STATUS EFIAPI StandInEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// These calls come before any use of gBootServices below.
extern "C" EFI_STATUS EFIAPI StandInEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  KeepBootServicesTables(ImageHandle, SystemTable);
  KeepRuntimeServicesTable(ImageHandle, SystemTable);

  VOID* interface = nullptr;
  const CHAR16* commandLine = nullptr;
  UINTN commandLineBytes = 0;
  // The command line is the loaded image's LoadOptions. If that protocol cannot be had, parsing
  // runs on a null line and keeps the defaults.
  if (!EFI_ERROR(gBootServices->HandleProtocol(ImageHandle, &kEfiLoadedImageProtocolGuid, &interface)) &&
      interface != nullptr) {
    const EFI_LOADED_IMAGE_PROTOCOL* self = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);
    commandLine = static_cast<const CHAR16*>(self->LoadOptions);
    commandLineBytes = self->LoadOptionsSize;
  }
  StandInOptions options;
  // A bad option ends the image with EFI_INVALID_PARAMETER before the console is swapped or
  // anything is set up.
  const EFI_STATUS status = ParseStandInOptions(commandLine, commandLineBytes, &options);
  if (EFI_ERROR(status)) return status;
  return RunStandIn(ImageHandle, options);
}
