/*
 * Prints the PMIC protocol instance an image installed on its own handle and, when asked, the
 * answer of each operation in that instance's table. Each of the three slot tables pairs a printed
 * name with a pointer-to-member for one operation signature (BOOLEAN, UINT16 or UINT8, no
 * arguments), so CallOperations walks every table the same way. Operations that take arguments are
 * handled one by one after the tables. Their out-parameters start from fixed bytes, so an
 * operation that returns without writing them shows in the output.
 */
#include "tests/e2e/standin/pmic_protocol_report.h"

#include "efi/efi_guids.h"
#include "efi/efi_system_table.h"
#include "pmic/pmic_protocol.h"
#include "print/console_print.h"
#include "shell/module_state.h"

namespace {

// Slot names a member of PmicOperations that holds a function pointer; Ops.*Slot reads that
// pointer so it can be tested for null, and (Ops.*Slot)() calls it.
struct TestSlot {
  const CHAR16* Name;
  BOOLEAN (*PmicOperations::*Slot)();
};
constexpr TestSlot kTestSlots[] = {
    {u"TestStatusA", &PmicOperations::TestStatusA}, {u"TestStatusB", &PmicOperations::TestStatusB},
    {u"TestStatusC", &PmicOperations::TestStatusC}, {u"TestStatusD", &PmicOperations::TestStatusD},
    {u"TestStatusE", &PmicOperations::TestStatusE}, {u"CheckMeasurement", &PmicOperations::CheckMeasurement},
};

struct WordSlot {
  const CHAR16* Name;
  UINT16 (*PmicOperations::*Slot)();
};
constexpr WordSlot kWordSlots[] = {
    {u"ReadConversionA", &PmicOperations::ReadConversionA}, {u"ReadConversionB", &PmicOperations::ReadConversionB},
    {u"GetEventWord", &PmicOperations::GetEventWord},       {u"GetValueIfValid", &PmicOperations::GetValueIfValid},
};

struct ByteSlot {
  const CHAR16* Name;
  UINT8 (*PmicOperations::*Slot)();
};
constexpr ByteSlot kByteSlots[] = {
    {u"GetStatusBitsA", &PmicOperations::GetStatusBitsA},
    {u"GetStatusBitsB", &PmicOperations::GetStatusBitsB},
};

// Out-parameters start from these, so an answer that leaves them alone shows.
constexpr UINT8 kRegisterAsked = 0x24;
constexpr UINT8 kFlagsBefore = 0x5A;
constexpr UINT8 kFirstIdBefore = 0xA1;
constexpr UINT8 kSecondIdBefore = 0xB2;

const CHAR16* TruthText(BOOLEAN Value) { return Value ? u"TRUE" : u"FALSE"; }

VOID PrintNull(const CHAR16* Name, const CHAR16* Op) { ConsolePrint(u"StandIn: %s pmic %s: null slot\n", Name, Op); }

// Prints one line per operation: the three tables in order, then ReadRegister, GetEventFlags,
// GetDeviceId and GetAlertFlags. Each slot is tested for null before it is called, so a partly
// filled table still gives a full report.
VOID CallOperations(const PmicOperations& Ops, const CHAR16* Name) {
  for (const TestSlot& s : kTestSlots) {
    if (Ops.*s.Slot == nullptr) PrintNull(Name, s.Name);
    else ConsolePrint(u"StandIn: %s pmic %s: %s\n", Name, s.Name, TruthText((Ops.*s.Slot)()));
  }
  // Each reading is widened to UINTN before it goes through the variadic print, as every other %d
  // argument in these files is.
  for (const WordSlot& s : kWordSlots) {
    if (Ops.*s.Slot == nullptr) PrintNull(Name, s.Name);
    else ConsolePrint(u"StandIn: %s pmic %s: %d\n", Name, s.Name, UINTN{(Ops.*s.Slot)()});
  }
  for (const ByteSlot& s : kByteSlots) {
    if (Ops.*s.Slot == nullptr) PrintNull(Name, s.Name);
    else ConsolePrint(u"StandIn: %s pmic %s: %d\n", Name, s.Name, UINTN{(Ops.*s.Slot)()});
  }
  if (Ops.ReadRegister == nullptr) {
    PrintNull(Name, u"ReadRegister");
  } else {
    // Only the one register kRegisterAsked is read, and its value is printed in decimal.
    ConsolePrint(u"StandIn: %s pmic ReadRegister 0x%02X: %d\n", Name, UINTN{kRegisterAsked},
                 UINTN{Ops.ReadRegister(kRegisterAsked)});
  }
  if (Ops.GetEventFlags == nullptr) {
    PrintNull(Name, u"GetEventFlags");
  } else {
    // With a success status and flags still 0x5A, the operation returned without writing flags.
    UINT8 flags = kFlagsBefore;
    const EFI_STATUS status = Ops.GetEventFlags(&flags);
    ConsolePrint(u"StandIn: %s pmic GetEventFlags: %r, flags 0x%02X\n", Name, status, UINTN{flags});
  }
  if (Ops.GetDeviceId == nullptr) {
    PrintNull(Name, u"GetDeviceId");
  } else {
    // Both ids are seeded with different bytes, so the output shows which of the two the operation
    // wrote.
    UINT8 first = kFirstIdBefore;
    UINT8 second = kSecondIdBefore;
    const EFI_STATUS status = Ops.GetDeviceId(&first, &second);
    ConsolePrint(u"StandIn: %s pmic GetDeviceId: %r, first 0x%02X, second 0x%02X\n", Name, status, UINTN{first},
                 UINTN{second});
  }
  // GetAlertFlags is only tested for null and is never called.
  if (Ops.GetAlertFlags == nullptr) PrintNull(Name, u"GetAlertFlags");
  else ConsolePrint(u"StandIn: %s pmic GetAlertFlags: not called\n", Name);
}

}  // namespace

// Only the image's own handle is asked. A failure status and a null interface both print "none"
// together with the status.
VOID ReportPmicProtocol(EFI_HANDLE Image, const CHAR16* Name, BOOLEAN Call) {
  VOID* interface = nullptr;
  const EFI_STATUS status = gBootServices->HandleProtocol(Image, &kPmicProtocolGuid, &interface);
  if (EFI_ERROR(status) || interface == nullptr) {
    ConsolePrint(u"StandIn: %s PMIC protocol: none (%r)\n", Name, status);
    return;
  }
  const PmicProtocol* protocol = static_cast<const PmicProtocol*>(interface);
  const PmicOperations* ops = protocol->Operations;
  // Without an operations table, 0xFFFFFFFF is printed where the set number would go.
  ConsolePrint(u"StandIn: %s PMIC protocol: revision 0x%X, board type %d, set %d\n", Name,
               UINTN{protocol->Revision}, UINTN{protocol->BoardType},
               ops != nullptr ? UINTN{ops->Descriptor.SetNumber} : UINTN{0xFFFFFFFF});
  // Operations are called only when Call is set and a table exists.
  if (Call && ops != nullptr) CallOperations(*ops, Name);
}

VOID ReportPmicProtocolCount() {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  // LocateHandleBuffer allocates the handle array. Only the count is printed, so the array is
  // freed at once, and only on success.
  const EFI_STATUS status = gBootServices->LocateHandleBuffer(ByProtocol, &kPmicProtocolGuid, nullptr, &count, &handles);
  if (!EFI_ERROR(status)) gBootServices->FreePool(handles);
  ConsolePrint(u"StandIn: PMIC protocol instances: %d (%r)\n", count, status);
}
