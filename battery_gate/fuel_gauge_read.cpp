/*
 * Reads one two-byte field of the fuel gauge by fetching its whole register block. FuelGaugeRead
 * allocates the block, a one-byte write buffer and the command record; SubmitFuelGaugeCommand
 * opens the controller's bus and sends a single write-then-read request; only after a successful
 * request are the two bytes at the offset copied out. Each buffer that was allocated is freed,
 * whether the request succeeded or not.
 */
#include "battery_gate/fuel_gauge.h"

#include "battery_gate/gate_messages.h"
#include "battery_gate/i2c_bus_open.h"
#include "print/console_print.h"
#include "shell/pool.h"

namespace {

// The last offset whose two bytes both lie inside the block.
constexpr UINT8 kLastTwoByteOffset = kFuelGaugeBlockSize - 2;

// Sends the command on the controller's bus; the read block holds the
// device's registers when it returns a success (or warning) status.
EFI_STATUS SubmitFuelGaugeCommand(const I2cBusCommand& Command, UINT8* WriteBuffer, UINT8* ReadBlock) {
  // The bus name holds one digit for controllers 0 to 6; higher IDs stop here.
  if (Command.ControllerId >= kI2cBusControllerCount) {
    ConsolePrint(kFuelGaugeBadControllerMessage);
    return EFI_ABORTED;
  }
  I2C_BUS_PROTOCOL* bus = nullptr;
  EFI_STATUS status = OpenI2cBusOfController(Command.ControllerId, &bus);
  if (EFI_ERROR(status)) {
    return status;
  }

  I2cBusRequestPacket packet;
  packet.WriteLength = Command.WriteLength;
  packet.ReadLength = Command.ReadLength;
  packet.WriteBuffer = Command.WriteLength != 0 ? WriteBuffer : nullptr;
  packet.ReadBuffer = Command.ReadLength != 0 ? ReadBlock : nullptr;
  packet.Parameter = kI2cBusRequestParameter;
  // The address is combined with kI2cBusAddressFlag, and no event is passed, so the request
  // completes before SubmitRequest returns.
  status = bus->SubmitRequest(bus, Command.DeviceAddress | kI2cBusAddressFlag, 0, &packet, nullptr);
  if (status == EFI_DEVICE_ERROR) {
    ConsolePrint(kI2cDeviceUnsupportedMessage);
  } else if (EFI_ERROR(status)) {
    ConsolePrint(kI2cRequestErrorMessage, status);
  }
  return status;
}

}  // namespace

EFI_STATUS FuelGaugeRead(UINT8 ControllerId, UINT8 DeviceAddress, UINT8 Offset, UINTN, UINT8* Out) {
  UINT8* block = static_cast<UINT8*>(AllocateZeroBuffer(kFuelGaugeBlockSize));
  UINT8* write = static_cast<UINT8*>(AllocateZeroBuffer(kFuelGaugeWriteLength));
  I2cBusCommand* command = static_cast<I2cBusCommand*>(AllocateZeroBuffer(sizeof(I2cBusCommand)));
  // Stays EFI_ABORTED when any allocation failed.
  EFI_STATUS status = EFI_ABORTED;
  if (block == nullptr || write == nullptr || command == nullptr) {
    ConsolePrint(kFuelGaugeNoResourceMessage);
  } else {
    // The read starts at register 0: the write buffer's one byte stays 0.
    command->ControllerId = ControllerId;
    command->DeviceAddress = DeviceAddress;
    command->ReadLength = kFuelGaugeBlockSize;
    command->WriteLength = kFuelGaugeWriteLength;
    status = SubmitFuelGaugeCommand(*command, write, block);
    // Offset 88 copies bytes 88 and 89, the block's last two; offset 89 would read past it.
    if (!EFI_ERROR(status) && command->ReadLength != 0 && Offset <= kLastTwoByteOffset && Out != nullptr) {
      Out[0] = block[Offset];
      Out[1] = block[Offset + 1];
    }
  }
  if (command != nullptr) {
    FreeBuffer(command);
  }
  if (write != nullptr) {
    FreeBuffer(write);
  }
  if (block != nullptr) {
    FreeBuffer(block);
  }
  return status;
}
