/*
 * Byte-wise helpers over NUL-terminated strings for building and matching I2C bus names.
 */
#include "battery_gate/ascii_string.h"

CHAR8* CopyAsciiString(CHAR8* Dest, const CHAR8* Src) {
  UINTN i = 0;
  do {
    Dest[i] = Src[i];
  } while (Src[i++] != '\0');
  return Dest;
}

UINTN AsciiStringLength(const CHAR8* Str) {
  UINTN length = 0;
  while (Str[length] != '\0') {
    ++length;
  }
  return length;
}

INTN CompareAsciiStrings(const CHAR8* A, const CHAR8* B) {
  while (*A != '\0' && *A == *B) {
    ++A;
    ++B;
  }
  return static_cast<INTN>(static_cast<INT8>(*A)) - static_cast<INTN>(static_cast<INT8>(*B));
}
