#include "battery_gate/i2c_bus_name.h"

#include "battery_gate/ascii_string.h"

VOID BuildI2cBusName(UINT8 ControllerId, CHAR8* Name) {
  CopyAsciiString(Name, "I2C0");
  // The digit takes the place of the NUL that ended "I2C0".
  Name[4] = static_cast<CHAR8>('0' + ControllerId);
  CopyAsciiString(Name + 5, "\\SFFFF");
  if (kI2cBusName400kSuffix != 0) {
    CopyAsciiString(Name + 11, "\\400K");
  }
}
