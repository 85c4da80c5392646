// What one run of the platform stand-in provides and loads, read from the
// command line ("key=value" words, after the program's name under the UEFI shell).
#pragma once

#include "efi/efi_types.h"

constexpr UINTN kMaxImagesToLoad = 4;
constexpr UINTN kMaxImageNameChars = 40;

struct StandInOptions {
  BOOLEAN WriteSetup;        // setup=none leaves the "Setup" variable alone
  UINT8 GateEnable;          // enable=N: byte 456
  UINT8 ChargeLimit;         // limit=N: byte 455
  UINT16 Charge;             // soc=N: the fuel gauge's state of charge at the first request
  UINT8 ChargerStatus;       // charger=N: 0 no charger, 1 to 3 a charger present
  UINT32 RisePerSecond;      // rise=N: charge gained per second while a charger is present
  BOOLEAN PublishTscTable;   // tsc=none leaves the TSC-frequency table out
  BOOLEAN KeepGivenConsole;  // console=given: the images see the console-out handle the stand-in was given
  UINT64 TscHz;              // tsc=N: publish N instead of the measured frequency
  BOOLEAN GiveBoardRecord;   // board=N: a platform-information record for the images
  UINT8 BoardType;           //   with board type N
  BOOLEAN CallPmic;          // pmic=call: call operations through each image's PMIC protocol
  UINTN ImageCount;          // load=NAME.efi, in order
  CHAR16 Images[kMaxImagesToLoad][kMaxImageNameChars];
  UINTN LookupCount;         // loaded=NAME.efi: report whether such an image is loaded
  CHAR16 Lookups[kMaxImagesToLoad][kMaxImageNameChars];
};

// Fills Options from the command line. On a word it does not understand it
// prints what is wrong and returns EFI_INVALID_PARAMETER.
EFI_STATUS ParseStandInOptions(const CHAR16* CommandLine, UINTN CommandLineBytes, StandInOptions* Options);
