// EFIAPI entry points of the simulated firmware's service tables. Each one
// forwards to the current board's firmware model.
#include <cstring>

#include "vboard/board/board.h"
#include "vboard/firmware/firmware.h"

namespace vboard {
namespace {

// Every entry point finds the firmware through Board::Current() at call time, so the tables are
// not tied to one board object.
Firmware& Fw() { return Board::Current().firmware(); }

EFI_TPL EFIAPI BsRaiseTpl(EFI_TPL tpl) { return Fw().RaiseTpl(tpl); }
VOID EFIAPI BsRestoreTpl(EFI_TPL tpl) { Fw().RestoreTpl(tpl); }
// The injected-fault check runs before the real service. A failed AllocatePool is traced with its
// size; the other services return the fault without tracing it.
EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (auto fault = Fw().InjectedFault(Service::kAllocatePool)) {
    Board::Current().trace().Emit("pool", {{"action", "fail"}, {"size", size}});
    return *fault;
  }
  return Fw().AllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI BsFreePool(VOID* buffer) {
  if (auto fault = Fw().InjectedFault(Service::kFreePool)) return *fault;
  return Fw().FreePool(buffer);
}
EFI_STATUS EFIAPI BsCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context, EFI_EVENT* event) {
  if (auto fault = Fw().InjectedFault(Service::kCreateEvent)) return *fault;
  // Plain CreateEvent never has a group. CreateEventEx below passes its group on.
  return Fw().CreateEvent(type, tpl, notify, context, nullptr, event);
}
EFI_STATUS EFIAPI BsSetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  if (auto fault = Fw().InjectedFault(Service::kSetTimer)) return *fault;
  return Fw().SetTimer(event, type, trigger);
}
// SignalEvent, RaiseTPL, RestoreTPL and SetVariable have no fault-injection hook.
EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT event) { return Fw().SignalEvent(event); }
EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT event) {
  if (auto fault = Fw().InjectedFault(Service::kCloseEvent)) return *fault;
  return Fw().CloseEvent(event);
}
// The interface type argument is ignored.
EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* guid, UINT32, VOID* interface) {
  if (auto fault = Fw().InjectedFault(Service::kInstallProtocolInterface)) return *fault;
  return Fw().InstallProtocolInterface(handle, guid, interface);
}
EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  if (auto fault = Fw().InjectedFault(Service::kHandleProtocol)) return *fault;
  return Fw().HandleProtocol(handle, guid, interface);
}
EFI_STATUS EFIAPI BsInstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (auto fault = Fw().InjectedFault(Service::kInstallConfigurationTable)) return *fault;
  return Fw().InstallConfigurationTable(guid, table);
}
EFI_STATUS EFIAPI BsStall(UINTN us) {
  if (auto fault = Fw().InjectedFault(Service::kStall)) return *fault;
  return Fw().Stall(us);
}
// The agent and controller handles are ignored, so only handle, GUID, interface and attributes
// reach the model.
EFI_STATUS EFIAPI BsOpenProtocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface, EFI_HANDLE, EFI_HANDLE,
                                 UINT32 attributes) {
  if (auto fault = Fw().InjectedFault(Service::kOpenProtocol)) return *fault;
  return Fw().OpenProtocol(handle, guid, interface, attributes);
}
// The search key argument is ignored.
EFI_STATUS EFIAPI BsLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID*, UINTN* count,
                                       EFI_HANDLE** buffer) {
  if (auto fault = Fw().InjectedFault(Service::kLocateHandleBuffer)) return *fault;
  return Fw().LocateHandleBuffer(type, guid, count, buffer);
}
EFI_STATUS EFIAPI BsLocateProtocol(const EFI_GUID* guid, VOID*, VOID** interface) {
  if (auto fault = Fw().InjectedFault(Service::kLocateProtocol)) return *fault;
  return Fw().LocateProtocol(guid, interface);
}
EFI_STATUS EFIAPI BsCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                  const EFI_GUID* group, EFI_EVENT* event) {
  if (auto fault = Fw().InjectedFault(Service::kCreateEventEx)) return *fault;
  // The context is stored as a plain pointer; the firmware model passes it back to the notify but
  // does not write through it here.
  return Fw().CreateEvent(type, tpl, notify, const_cast<VOID*>(context), group, event);
}
// Every service this system never calls answers so, should it be called.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
// LoadImage and StartImage have their own functions so the typed slots get matching signatures;
// the answer is the same EFI_UNSUPPORTED.
EFI_STATUS EFIAPI BsLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BsStartImage(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_UNSUPPORTED; }
// Reports success without arming anything.
EFI_STATUS EFIAPI BsSetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) { return EFI_SUCCESS; }
// Reset, TestString and SetAttribute accept every call and change nothing.
EFI_STATUS EFIAPI ToReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ToTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }
// The console keeps its one configured size: only the current mode can be set.
EFI_STATUS EFIAPI ToSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
  // Reads the mode through self, which is text_mode_. With a 100 x 31 console in mode 1,
  // SetMode(0) returns EFI_UNSUPPORTED.
  return mode == static_cast<UINTN>(self->Mode->Mode) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ToSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI RtGetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                VOID* data) {
  if (auto fault = Fw().InjectedFault(Service::kGetVariable)) return *fault;
  return Fw().GetVariable(name, guid, attributes, size, data);
}
EFI_STATUS EFIAPI RtSetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                                const VOID* data) {
  return Fw().SetVariable(name, guid, attributes, size, data);
}
// Only the reset type is passed on; status and data are dropped.
VOID EFIAPI RtResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, VOID*) { Fw().ResetSystem(type); }
EFI_STATUS EFIAPI RtConvertPointer(UINTN disposition, VOID** address) {
  if (auto fault = Fw().InjectedFault(Service::kConvertPointer)) return *fault;
  return Fw().ConvertPointer(disposition, address);
}

EFI_STATUS EFIAPI ToOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  if (auto fault = Fw().InjectedFault(Service::kOutputString)) return *fault;
  return Fw().OutputString(text);
}
EFI_STATUS EFIAPI ToQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns, UINTN* rows) {
  if (auto fault = Fw().InjectedFault(Service::kQueryMode)) return *fault;
  return Fw().QueryTextMode(mode, columns, rows);
}
EFI_STATUS EFIAPI ToClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
  if (auto fault = Fw().InjectedFault(Service::kClearScreen)) return *fault;
  return Fw().ClearScreen();
}
EFI_STATUS EFIAPI ToSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN column, UINTN row) {
  if (auto fault = Fw().InjectedFault(Service::kSetCursorPosition)) return *fault;
  return Fw().SetCursorPosition(column, row);
}
EFI_STATUS EFIAPI ToEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN visible) {
  if (auto fault = Fw().InjectedFault(Service::kEnableCursor)) return *fault;
  return Fw().EnableCursor(visible);
}
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN width,
                         UINTN height, UINTN delta) {
  if (auto fault = Fw().InjectedFault(Service::kBlt)) return *fault;
  return Fw().Blt(pixels, op, sx, sy, dx, dy, width, height, delta);
}

// Treats every field after the header as one pointer-sized slot, so T must consist of a header
// followed only by function pointers.
template <typename T>
void FillUnsupported(T* table) {
  // Start with every slot after the header answering EFI_UNSUPPORTED.
  VOID** slots = reinterpret_cast<VOID**>(reinterpret_cast<uint8_t*>(table) + sizeof(EFI_TABLE_HEADER));
  // With a 24-byte header and 10 pointers on a 64-bit host, the table is 104 bytes and (104 - 24)
  // / 8 gives 10 slots.
  const size_t count = (sizeof(T) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID*);
  for (size_t i = 0; i < count; ++i) slots[i] = reinterpret_cast<VOID*>(&Unsupported);
}

}  // namespace

// Each table is filled with Unsupported before its real entries are assigned; reversing that order
// would overwrite them.
void Firmware::BuildTables() {
  FillUnsupported(&boot_services_);
  // The header records the revision from config_ and the table size; the other two fields are
  // zero.
  boot_services_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, config_.system_table_revision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  boot_services_.RaiseTPL = BsRaiseTpl;
  boot_services_.RestoreTPL = BsRestoreTpl;
  boot_services_.AllocatePool = BsAllocatePool;
  boot_services_.FreePool = BsFreePool;
  boot_services_.CreateEvent = BsCreateEvent;
  boot_services_.SetTimer = BsSetTimer;
  boot_services_.SignalEvent = BsSignalEvent;
  boot_services_.CloseEvent = BsCloseEvent;
  boot_services_.InstallProtocolInterface = BsInstallProtocolInterface;
  boot_services_.HandleProtocol = BsHandleProtocol;
  boot_services_.InstallConfigurationTable = BsInstallConfigurationTable;
  boot_services_.Stall = BsStall;
  boot_services_.OpenProtocol = BsOpenProtocol;
  boot_services_.LocateHandleBuffer = BsLocateHandleBuffer;
  boot_services_.LocateProtocol = BsLocateProtocol;
  boot_services_.CreateEventEx = BsCreateEventEx;
  // Typed slots the model does not offer get the same answer as the others.
  boot_services_.LoadImage = BsLoadImage;
  boot_services_.StartImage = BsStartImage;
  boot_services_.SetWatchdogTimer = BsSetWatchdogTimer;

  FillUnsupported(&runtime_services_);
  runtime_services_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, config_.system_table_revision,
                           sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  runtime_services_.GetVariable = RtGetVariable;
  runtime_services_.SetVariable = RtSetVariable;
  runtime_services_.ResetSystem = RtResetSystem;
  runtime_services_.ConvertPointer = RtConvertPointer;

  // The system table is not slot-filled: BuildConsole sets ConOut and ConsoleOutHandle.
  system_table_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, config_.system_table_revision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  // The string literal has static storage, so the pointer stays valid. The const_cast only fits
  // the table's non-const field type.
  system_table_.FirmwareVendor = const_cast<CHAR16*>(u"Virtual Board");
  system_table_.FirmwareRevision = 0x00010000;
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;

  text_out_.OutputString = ToOutputString;
  text_out_.QueryMode = ToQueryMode;
  text_out_.ClearScreen = ToClearScreen;
  text_out_.SetCursorPosition = ToSetCursorPosition;
  text_out_.EnableCursor = ToEnableCursor;
  text_out_.Reset = ToReset;
  text_out_.TestString = ToTestString;
  text_out_.SetMode = ToSetMode;
  text_out_.SetAttribute = ToSetAttribute;
  // Pointing Mode at text_mode_ lets ToSetMode, and images, read the same state that BuildConsole
  // and the console methods update.
  text_out_.Mode = &text_mode_;
  gop_protocol_.Blt = GopBlt;
  gop_protocol_.Mode = &gop_mode_;
}

}  // namespace vboard
