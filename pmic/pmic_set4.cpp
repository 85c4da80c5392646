/*
 * Gives board type 4 a PmicOperations table in which only Initialize does any work. Initialize
 * sets up the sideband register block that starts at kPmicSet4SidebandBlockStart and always
 * reports success. Every other slot points to a shared stub or holds nullptr, so no PMIC register
 * is ever read or written through this table.
 */
#include "hw/message_bus/bus_semaphore.h"
#include "pmic/pmic_set4.h"


namespace {

// Takes no action on any PMIC device; its only effect is the sideband set-up.
EFI_STATUS Initialize() {
  InitSidebandRegisterBlock(kPmicSet4SidebandBlockStart);
  return EFI_SUCCESS;
}

}  // namespace

// Shares controller 6 and addresses 0x5E and 0x6E with board type 3, and its last value is 4. The
// test slots report TRUE and CheckMeasurement reports FALSE.
constexpr PmicOperations kPmicSet4 = {
    .Descriptor = {6, 0x5E, 0x6E, 4},
    .ReadRegister = ReturnFalse,
    .WriteRegister = ReturnSuccess,
    .ReadAuxRegister = ReturnFalse,
    .WriteAuxRegister = ReturnSuccess,
    .ApplySettingsA = ReturnSuccess,
    .ConfigureGpio = ReturnSuccess,
    .ApplySettingsB = ReturnSuccess,
    .ApplySettingsC = ReturnSuccess,
    .Initialize = Initialize,
    .ApplyInitTable = ReturnSuccess,
    .GetEventFlags = ReturnSuccess,
    .GetAlertFlags = nullptr,
    .GetStatusFlags = nullptr,
    .TestStatusA = ReturnTrue,
    .TestStatusB = ReturnTrue,
    .TestStatusC = ReturnTrue,
    .ClearAlertFlags = nullptr,
    .ClearEventFlags = DoNothing,
    .ClearEventWord = DoNothing,
    .GetEventWord = ReturnSuccess,
    .TestStatusD = ReturnTrue,
    .SaveAndDisable = nullptr,
    .RestoreAndEnable = nullptr,
    .TestStatusE = ReturnTrue,
    .ApplyIdFixup = ReturnSuccess,
    .ProgramAuxSequence = nullptr,
    .ReservedA = ReturnSuccess,
    .SelectMode = ReturnSuccess,
    .ReadConversionA = ReturnSuccess,
    .ReadConversionB = ReturnSuccess,
    .GetStatusBitsA = ReturnFalse,
    .GetStatusBitsB = ReturnFalse,
    .GetDeviceId = ReturnSuccess,
    .ReservedB = ReturnSuccess,
    .GetValueIfValid = ReturnSuccess,
    .CheckMeasurement = ReturnFalse,
    .ProgramAndVerify = nullptr,
    .GetValueRaw = nullptr,
    .ApplySettingsD = nullptr,
    .DetectType = nullptr,
    .PeekEvents = nullptr,
    .ReadConversionC = nullptr,
    .Read32BitValue = nullptr,
    .Read24BitValue = nullptr,
    .ApplyTypeSettings = nullptr,
    .AcknowledgeEvents = nullptr,
    .TestStatusF = nullptr,
};
