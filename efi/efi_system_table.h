// System table, boot services and runtime services, laid out slot by slot as
// the UEFI specification orders them. Slots this system never calls keep
// their place as untyped pointers.
#pragma once

#include "efi/efi_status.h"
#include "efi/efi_types.h"

// Declarations alone suffice: this header uses these types only through pointers, and
// efi_protocols.h defines them.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_DEVICE_PATH_PROTOCOL;

// Shared header of the system, boot and runtime tables. HeaderSize gives the table's size in
// bytes, and CRC32 covers that many bytes with the CRC32 field taken as zero.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header layout");

// Each signature packs eight ASCII characters with the first one in the lowest byte, so the
// trailing texts read from the least significant end.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;    // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;   // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

// TimerRelative fires once after TriggerTime and TimerPeriodic repeats every TriggerTime, counted
// in 100 ns units. TimerCancel stops a set timer.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };
// ByProtocol returns the handles that carry the given GUID. AllHandles ignores the protocol
// argument.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };
enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

// Type bits combine by OR: EVT_TIMER | EVT_NOTIFY_SIGNAL makes a timer event whose notify function
// runs when the timer fires.
constexpr UINT32 EVT_TIMER = 0x80000000u;
constexpr UINT32 EVT_RUNTIME = 0x40000000u;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;

// Returns the interface without recording an opener, so no CloseProtocol has to follow.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002u;
constexpr UINT32 EFI_NATIVE_INTERFACE = 0;

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001u;
// Attributes combine by OR. Non-volatile with both boot-service and runtime access is 0x1 | 0x2 |
// 0x4 = 0x7.
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002u;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004u;

// Runs at the event's notify TPL. RuntimeAddressChangeNotify in the runtime support has this type.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // RaiseTPL returns the previous level, and that value is what RestoreTPL must receive.
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
  VOID(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);

  // Untyped slots still take 8 bytes each, so later members stay where the specification puts
  // them. After the 24-byte header, two TPL slots and three page slots, AllocatePool lands at 0x18
  // + 5 * 8 = 0x40.
  VOID* AllocatePages;
  VOID* FreePages;
  VOID* GetMemoryMap;
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);

  EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID* NotifyContext, EFI_EVENT* Event);
  EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  VOID* WaitForEvent;
  EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
  VOID* CheckEvent;

  EFI_STATUS(EFIAPI* InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                               UINT32 InterfaceType, VOID* Interface);
  VOID* ReinstallProtocolInterface;
  EFI_STATUS(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface);
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
  VOID* Reserved;
  VOID* RegisterProtocolNotify;
  VOID* LocateHandle;
  VOID* LocateDevicePath;
  EFI_STATUS(EFIAPI* InstallConfigurationTable)(const EFI_GUID* Guid, VOID* Table);

  EFI_STATUS(EFIAPI* LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer,
                                UINTN SourceSize, EFI_HANDLE* ImageHandle);
  EFI_STATUS(EFIAPI* StartImage)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);
  VOID* Exit;
  VOID* UnloadImage;
  VOID* ExitBootServices;

  VOID* GetNextMonotonicCount;
  EFI_STATUS(EFIAPI* Stall)(UINTN Microseconds);
  EFI_STATUS(EFIAPI* SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                       CHAR16* WatchdogData);

  VOID* ConnectController;
  VOID* DisconnectController;

  EFI_STATUS(EFIAPI* OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                   UINT32 Attributes);
  VOID* CloseProtocol;
  VOID* OpenProtocolInformation;

  VOID* ProtocolsPerHandle;
  EFI_STATUS(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                         VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer);
  // Returns the first interface found for the GUID. A null Registration asks for no notify
  // registration.
  EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  VOID* InstallMultipleProtocolInterfaces;
  VOID* UninstallMultipleProtocolInterfaces;

  EFI_STATUS(EFIAPI* CalculateCrc32)(const VOID* Data, UINTN DataSize, UINT32* Crc32);

  VOID* CopyMem;
  VOID* SetMem;
  // Like CreateEvent, plus EventGroup: the event is signalled together with its group. The runtime
  // support joins the virtual-address-change group this way.
  EFI_STATUS(EFIAPI* CreateEventEx)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID* NotifyContext, const EFI_GUID* EventGroup,
                                    EFI_EVENT* Event);
};
// Each offset is 0x18 plus 8 bytes per slot before the member. HandleProtocol is slot 16, giving
// 0x18 + 0x80 = 0x98, and Stall is slot 28, giving 0xF8. Adding or dropping a slot above a member
// moves it and stops the build.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services layout");

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  VOID* GetTime;
  VOID* SetTime;
  VOID* GetWakeupTime;
  VOID* SetWakeupTime;

  VOID* SetVirtualAddressMap;
  // Rewrites *Address from its physical to its virtual value. The specification allows the call
  // only while SetVirtualAddressMap runs, which is when the address-change notify runs.
  EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, VOID** Address);

  // When the buffer is too short, returns EFI_BUFFER_TOO_SMALL and writes the needed size to
  // *DataSize, so a caller can resize and call again.
  EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                  UINT32* Attributes, UINTN* DataSize, VOID* Data);
  VOID* GetNextVariableName;
  EFI_STATUS(EFIAPI* SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                  UINT32 Attributes, UINTN DataSize, const VOID* Data);

  VOID* GetNextHighMonotonicCount;
  // Does not return once the reset starts.
  VOID(EFIAPI* ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            VOID* ResetData);

  VOID* UpdateCapsule;
  VOID* QueryCapsuleCapabilities;
  VOID* QueryVariableInfo;
};
// ConvertPointer is slot 5, giving 0x18 + 5 * 8 = 0x40, and ResetSystem is slot 10, giving 0x18 +
// 0x50 = 0x68.
static_assert(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer) == 0x40, "runtime services layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "runtime services layout");

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // This UINT32 is followed by 4 padding bytes, which puts ConsoleInHandle at 0x28, ConOut at 0x40
  // and ConfigurationTable at 0x70.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  // Points to NumberOfTableEntries entries of 16 + 8 = 24 bytes each. A table is found by
  // comparing VendorGuid.
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x40, "system table layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "system table layout");

// The firmware calls an image's entry point with the image's handle and the system table. The
// status it returns is what StartImage reports for that image.
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
