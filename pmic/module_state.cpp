/*
 * Defines the PMIC globals as zero or null at load. ResetPmicState clears each of them again, the
 * protocol instance included.
 */
#include "pmic/module_state.h"

constinit const PmicOperations* ActivePmicOperations = nullptr;
constinit UINT8 PmicBoardType = 0;
constinit const UINT8* CachedPlatformInfo = nullptr;
constinit PmicProtocol gPmicProtocolInterface = {};
constinit UINT8 ConversionOffset = 0;
constinit INT8 ConversionGainTrim = 0;
constinit UINT16 CapturedEventWord = 0;

VOID ResetPmicState() {
  ActivePmicOperations = nullptr;
  PmicBoardType = 0;
  CachedPlatformInfo = nullptr;
  // Assigning {} zeroes every member of the instance, its function pointers included.
  gPmicProtocolInterface = {};
  ConversionOffset = 0;
  ConversionGainTrim = 0;
  CapturedEventWord = 0;
}
