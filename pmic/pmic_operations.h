// The PMIC operation table: a short descriptor of the board's power-management
// devices followed by 47 operation slots in a fixed order. Each board has one
// table; a slot holds the board's own handler, one of the shared defaults
// below, or null.
#pragma once

#include "efi/efi_system_table.h"

struct PmicDescriptor {
  UINT8 Controller;   // chip I2C controller of the set's devices
  UINT8 AuxAddress;   // 7-bit address of the auxiliary device
  UINT8 MainAddress;  // 7-bit address of the main device
  UINT32 SetNumber;   // equal to the board type that selects the set
};

// One entry of a register-initialisation table. Tables are passed with an
// explicit entry count and carry no terminator.
struct RegisterInitEntry {
  UINT32 Register;  // register number in the low byte
  UINT32 Mode;      // RegInit* below
  UINT8 Mask;       // bits the entry concerns; 0 changes nothing
  UINT8 Value;      // value bits for the merge, and and or modes
};

constexpr UINT32 RegInitMerge = 0;  // (Value AND Mask) OR (old AND NOT Mask)
constexpr UINT32 RegInitAnd = 1;    // old AND Mask AND Value
constexpr UINT32 RegInitOr = 2;     // old OR (Mask AND Value)
constexpr UINT32 RegInitClear = 3;  // old AND NOT Mask

struct PmicOperations {
  PmicDescriptor Descriptor;
  UINT8 (*ReadRegister)(UINT8 Register);                                      // 0
  EFI_STATUS (*WriteRegister)(UINT8 Register, UINT8 Value);                   // 1
  UINT8 (*ReadAuxRegister)(UINT8 Register);                                   // 2
  EFI_STATUS (*WriteAuxRegister)(UINT8 Register, UINT8 Value);                // 3
  EFI_STATUS (*ApplySettingsA)();                                             // 4
  EFI_STATUS (*ConfigureGpio)();                                              // 5
  EFI_STATUS (*ApplySettingsB)();                                             // 6
  EFI_STATUS (*ApplySettingsC)();                                             // 7
  EFI_STATUS (*Initialize)();                                                 // 8
  EFI_STATUS (*ApplyInitTable)(const RegisterInitEntry* Table, UINT32 Count);  // 9
  EFI_STATUS (*GetEventFlags)(UINT8* Flags);                                  // 10
  EFI_STATUS (*GetAlertFlags)(UINT32* Flags);                                 // 11
  EFI_STATUS (*GetStatusFlags)(UINT32* Flags);                                // 12
  BOOLEAN (*TestStatusA)();                                                   // 13
  BOOLEAN (*TestStatusB)();                                                   // 14
  BOOLEAN (*TestStatusC)();                                                   // 15
  EFI_STATUS (*ClearAlertFlags)();                                            // 16
  VOID (*ClearEventFlags)();                                                  // 17
  VOID (*ClearEventWord)();                                                   // 18
  UINT16 (*GetEventWord)();                                                   // 19
  BOOLEAN (*TestStatusD)();                                                   // 20
  EFI_STATUS (*SaveAndDisable)(UINT8* Saved);                                 // 21
  EFI_STATUS (*RestoreAndEnable)(UINT8 Value);                                // 22
  BOOLEAN (*TestStatusE)();                                                   // 23
  EFI_STATUS (*ApplyIdFixup)();                                               // 24
  VOID (*ProgramAuxSequence)();                                               // 25
  EFI_STATUS (*ReservedA)();                                                  // 26
  EFI_STATUS (*SelectMode)(UINT8 Flag);                                       // 27
  UINT16 (*ReadConversionA)();                                                // 28
  UINT16 (*ReadConversionB)();                                                // 29
  UINT8 (*GetStatusBitsA)();                                                  // 30
  UINT8 (*GetStatusBitsB)();                                                  // 31
  EFI_STATUS (*GetDeviceId)(UINT8* First, UINT8* Second);                     // 32
  EFI_STATUS (*ReservedB)();                                                  // 33
  UINT16 (*GetValueIfValid)();                                                // 34
  BOOLEAN (*CheckMeasurement)();                                              // 35
  EFI_STATUS (*ProgramAndVerify)();                                           // 36
  UINT16 (*GetValueRaw)();                                                    // 37
  EFI_STATUS (*ApplySettingsD)();                                             // 38
  BOOLEAN (*DetectType)(UINT8* Code);                                         // 39
  EFI_STATUS (*PeekEvents)(UINT64* Events);                                   // 40
  UINT16 (*ReadConversionC)();                                                // 41
  UINT32 (*Read32BitValue)();                                                 // 42
  UINT32 (*Read24BitValue)();                                                 // 43
  EFI_STATUS (*ApplyTypeSettings)(UINT32 Value);                              // 44
  UINT8 (*AcknowledgeEvents)();                                               // 45
  BOOLEAN (*TestStatusF)();                                                   // 46
};

constexpr UINTN kPmicOperationSlotCount = 47;
static_assert(offsetof(PmicOperations, ReadRegister) == 8, "slots follow the 8-byte descriptor");
static_assert(sizeof(PmicOperations) == 8 + kPmicOperationSlotCount * sizeof(VOID*), "47 operation slots");

// Shared default handlers. One instance per slot signature, so every slot
// is called through its own type: ReturnSuccess gives EFI_SUCCESS (0 in a
// slot whose result is a number), ReturnTrue TRUE, ReturnFalse FALSE (0 in
// a slot whose result is a number) and DoNothing nothing. Parameters are
// ignored; out-parameters are not written.
template <typename Result, typename... Parameters>
Result ReturnSuccess(Parameters...) {
  return static_cast<Result>(EFI_SUCCESS);
}

template <typename... Parameters>
BOOLEAN ReturnTrue(Parameters...) {
  return TRUE;
}

template <typename Result, typename... Parameters>
Result ReturnFalse(Parameters...) {
  return static_cast<Result>(FALSE);
}

template <typename... Parameters>
VOID DoNothing(Parameters...) {}
