// What firmware around the images sees of the PMIC protocol: the instance
// an image installed on its own handle and, asked to, the answers of
// operations called through it.
#pragma once

#include "efi/efi_types.h"

// Prints the instance on Image's handle (or that there is none) and, with
// CallOperations, calls the operations that touch no hardware on board
// type 4 (status tests, readings, the measurement check, the two reports
// through out-parameters) and prints each answer.
VOID ReportPmicProtocol(EFI_HANDLE Image, const CHAR16* Name, BOOLEAN CallOperations);

// Prints how many handles carry the PMIC protocol.
VOID ReportPmicProtocolCount();
