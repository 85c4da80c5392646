/*
 * Supplies the firmware data the tests expect a platform to provide. It writes a volatile "Setup"
 * variable holding the charge-limit and gate-enable bytes, and reads the SecureBoot variable. It
 * measures the TSC frequency against Stall and publishes it as a configuration table. It prints
 * the console's graphics and text modes. It also swaps the system table's console output to the
 * firmware's console splitter and back: UseFirmwareConsole saves the shell's handle and protocol
 * in a ConsoleSwap for RestoreShellConsole, and both go through SetConsoleOut, which recomputes
 * the table's CRC.
 */
#include "tests/e2e/standin/platform_data.h"

#include "efi/efi_guids.h"
#include "efi/efi_protocols.h"
#include "hw/register_access.h"
#include "print/console_print.h"
#include "shell/firmware_tables.h"
#include "shell/module_state.h"

namespace {
constexpr UINTN kCalibrationMicroseconds = 100000;
}  // namespace

EFI_STATUS WriteSetupVariable(UINT8 ChargeLimit, UINT8 GateEnable) {
  // Every other byte of the variable is zero; only the charge-limit and gate-enable offsets carry
  // values.
  UINT8 data[kSetupVariableBytes] = {};
  data[kChargeLimitByte] = ChargeLimit;
  data[kGateEnableByte] = GateEnable;
  // Volatile: each boot starts from the case's own bytes.
  return gRuntimeServices->SetVariable(u"Setup", &kSetupVariableGuid,
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(data),
                                       data);
}

EFI_STATUS ReadSecureBoot(UINT8* SecureBoot) {
  UINT8 value = 0;
  UINTN size = sizeof(value);
  const EFI_STATUS status = gRuntimeServices->GetVariable(u"SecureBoot", &kEfiGlobalVariableGuid, nullptr, &size,
                                                          &value);
  *SecureBoot = EFI_ERROR(status) ? 0 : value;
  return status;
}

UINT64 MeasureTscFrequency() {
  const UINT64 start = ReadTimeStampCounter();
  gBootServices->Stall(kCalibrationMicroseconds);
  const UINT64 end = ReadTimeStampCounter();
  // Scales the tenth-of-a-second count to one second: 1000000 / 100000 = 10, so 240,000,000 ticks
  // during the stall gives 2,400,000,000 Hz.
  return (end - start) * (1000000 / kCalibrationMicroseconds);
}

EFI_STATUS PublishTscFrequency(UINT64 Hz, UINT64* Published) {
  VOID* existing = nullptr;
  // An installed table wins: Hz is dropped and the existing value is reported, so every reader
  // sees one frequency.
  if (!EFI_ERROR(FindConfigurationTable(&kTscFrequencyTableGuid, &existing)) && existing != nullptr) {
    *Published = *static_cast<const UINT64*>(existing);
    return EFI_SUCCESS;
  }
  VOID* block = nullptr;
  EFI_STATUS status = gBootServices->AllocatePool(EfiBootServicesData, sizeof(UINT64), &block);
  if (EFI_ERROR(status)) return status;
  *static_cast<UINT64*>(block) = Hz;
  status = gBootServices->InstallConfigurationTable(&kTscFrequencyTableGuid, block);
  if (EFI_ERROR(status)) {
    // When installing fails, the pool block is freed before the status is returned.
    gBootServices->FreePool(block);
    return status;
  }
  *Published = Hz;
  return EFI_SUCCESS;
}

VOID PrintConsoleModes() {
  VOID* interface = nullptr;
  if (EFI_ERROR(gBootServices->HandleProtocol(gSystemTable->ConsoleOutHandle, &kEfiGraphicsOutputProtocolGuid,
                                              &interface)) ||
      interface == nullptr) {
    ConsolePrint(u"StandIn: graphics output: none on the console-out handle\n");
  } else {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = static_cast<const EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = gop->Mode->Info;
    ConsolePrint(u"StandIn: graphics output: mode %d of %d, %dx%d, %d pixels per scan line, pixel format %d\n",
                 UINTN{gop->Mode->Mode}, UINTN{gop->Mode->MaxMode}, UINTN{info->HorizontalResolution},
                 UINTN{info->VerticalResolution}, UINTN{info->PixelsPerScanLine}, UINTN{info->PixelFormat});
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = gSystemTable->ConOut;
  UINTN columns = 0;
  UINTN rows = 0;
  // The QueryMode status is printed with %r next to the sizes instead of ending the function.
  const EFI_STATUS status = conOut->QueryMode(conOut, static_cast<UINTN>(conOut->Mode->Mode), &columns, &rows);
  ConsolePrint(u"StandIn: text console: mode %d of %d, %ldx%ld (%r)\n", static_cast<INTN>(conOut->Mode->Mode),
               static_cast<INTN>(conOut->Mode->MaxMode), columns, rows, status);
}

namespace {

// The splitter's console-out handle carries text and graphics output but,
// being virtual, no device path; the display's own handle has one.
EFI_HANDLE FindConsoleSplitter() {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBootServices->LocateHandleBuffer(ByProtocol, &kEfiGraphicsOutputProtocolGuid, nullptr, &count,
                                                  &handles))) {
    return nullptr;
  }
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    VOID* interface = nullptr;
    if (EFI_ERROR(gBootServices->HandleProtocol(handles[i], &kEfiSimpleTextOutputProtocolGuid, &interface))) continue;
    // A handle with a device path is a physical display, so it is skipped; the first handle with
    // both outputs and no path is taken.
    if (!EFI_ERROR(gBootServices->HandleProtocol(handles[i], &kEfiDevicePathProtocolGuid, &interface))) continue;
    found = handles[i];
  }
  gBootServices->FreePool(handles);
  return found;
}

VOID SetConsoleOut(EFI_HANDLE Handle, VOID* ConOut) {
  gSystemTable->ConsoleOutHandle = Handle;
  gSystemTable->ConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConOut);
  // The CRC field lies inside the checksummed header, so it is zeroed before the sum is computed
  // and then set.
  gSystemTable->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBootServices->CalculateCrc32(gSystemTable, gSystemTable->Hdr.HeaderSize, &crc);
  gSystemTable->Hdr.CRC32 = crc;
}

}  // namespace

EFI_STATUS UseFirmwareConsole(ConsoleSwap* Swap) {
  *Swap = ConsoleSwap{};
  const EFI_HANDLE splitter = FindConsoleSplitter();
  if (splitter == nullptr) return EFI_NOT_FOUND;
  // When the splitter is already in place, nothing is swapped and Swapped stays FALSE, so the
  // restore does nothing.
  if (splitter == gSystemTable->ConsoleOutHandle) return EFI_SUCCESS;
  VOID* conOut = nullptr;
  const EFI_STATUS status = gBootServices->HandleProtocol(splitter, &kEfiSimpleTextOutputProtocolGuid, &conOut);
  if (EFI_ERROR(status)) return status;
  Swap->Swapped = TRUE;
  Swap->ShellHandle = gSystemTable->ConsoleOutHandle;
  Swap->ShellConOut = gSystemTable->ConOut;
  SetConsoleOut(splitter, conOut);
  return EFI_SUCCESS;
}

VOID RestoreShellConsole(ConsoleSwap* Swap) {
  // Restoring without an earlier swap leaves the system table unchanged.
  if (!Swap->Swapped) return;
  SetConsoleOut(Swap->ShellHandle, Swap->ShellConOut);
  Swap->Swapped = FALSE;
}
