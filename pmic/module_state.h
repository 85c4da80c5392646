// The PMIC library's module state, one set per image, all zero at load: the
// board selection, the protocol instance that publishes it, and what the
// board sets keep between calls.
#pragma once

#include "pmic/pmic_operations.h"
#include "pmic/pmic_protocol.h"

// The selected table; null while the board type selects none.
extern const PmicOperations* ActivePmicOperations;
// The board type of the last selection. kPmicNoBoardType when no record
// was ever found, so that no board's handlers take it for their own.
extern UINT8 PmicBoardType;
// Data of the platform-information record found at the last selection.
extern const UINT8* CachedPlatformInfo;

// The image's one protocol instance; zero until installed. Like the table it
// points to, it is not converted at the switch to virtual addresses.
extern PmicProtocol gPmicProtocolInterface;

// Set 1: calibration of the channel-0 reading, from register 0x53; written by
// ReadConversionB before each use.
extern UINT8 ConversionOffset;   // bits 7:4, 0 to 15
extern INT8 ConversionGainTrim;  // bits 3:0 as a signed 4-bit number, -8 to 7

// Set 3: the event word Initialize saw (high byte register 0x20, low byte
// 0x21 of the main device) before it cleared them; 0 before any Initialize.
extern UINT16 CapturedEventWord;

// Puts every global above back to its value at load, as a fresh image has it.
VOID ResetPmicState();
