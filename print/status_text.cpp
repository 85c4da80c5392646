#include "print/status_text.h"

#include "efi/efi_status.h"

namespace {

// The words one after the other, each ended by its NUL, in table order: one
// block of text without a pointer per entry (nor a relocation per pointer).
constexpr CHAR8 kStatusWords[] =
    "Success\0"                   // EFI_SUCCESS
    "Warning Unknown Glyph\0"     // EFI_WARN_UNKNOWN_GLYPH
    "Warning Delete Failure\0"    // EFI_WARN_DELETE_FAILURE
    "Warning Write Failure\0"     // EFI_WARN_WRITE_FAILURE
    "Warning Buffer Too Small\0"  // EFI_WARN_BUFFER_TOO_SMALL
    "Warning Stale Data\0"        // EFI_WARN_STALE_DATA
    "Load Error\0"                // error 1
    "Invalid Parameter\0"         // error 2
    "Unsupported\0"               // error 3
    "Bad Buffer Size\0"           // error 4
    "Buffer Too Small\0"          // error 5
    "Not Ready\0"                 // error 6
    "Device Error\0"              // error 7
    "Write Protected\0"           // error 8
    "Out of Resources\0"          // error 9
    "Volume Corrupt\0"            // error 10
    "Volume Full\0"               // error 11
    "No Media\0"                  // error 12
    "Media changed\0"             // error 13
    "Not Found\0"                 // error 14
    "Access Denied\0"             // error 15
    "No Response\0"               // error 16
    "No mapping\0"                // error 17
    "Time out\0"                  // error 18
    "Not started\0"               // error 19
    "Already started\0"           // error 20
    "Aborted\0"                   // error 21
    "ICMP Error\0"                // error 22
    "TFTP Error\0"                // error 23
    "Protocol Error\0"            // error 24
    "Incompatible Version\0"      // error 25
    "Security Violation\0"        // error 26
    "CRC Error\0"                 // error 27
    "End of Media\0"              // error 28
    "Reserved (29)\0"             // error 29
    "Reserved (30)\0"             // error 30
    "End of File\0"               // error 31
    "Invalid Language\0"          // error 32
    "Compromised Data";           // error 33

constexpr UINTN kLastWarning = 5;
constexpr UINTN kLastError = 33;
static_assert(kLastWarning + kLastError + 1 == StatusTextCount, "a word for every warning and error");

constexpr UINTN CountWords(const CHAR8* Words, UINTN Size) {
  UINTN count = 0;
  for (UINTN i = 0; i < Size; ++i) count += Words[i] == '\0' ? 1 : 0;
  return count;
}
static_assert(CountWords(kStatusWords, sizeof(kStatusWords)) == StatusTextCount, "one word per entry");

// Entry Index of the words; Index is below StatusTextCount.
const CHAR8* StatusWord(UINTN Index) {
  const CHAR8* word = kStatusWords;
  for (; Index != 0; --Index) {
    while (*word != '\0') ++word;
    ++word;
  }
  return word;
}

}  // namespace

const CHAR8* StatusText(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return Status <= kLastWarning ? StatusWord(Status) : nullptr;
  }
  const UINTN code = Status & ~kEfiErrorBit;
  if (code >= 1 && code <= kLastError) {
    return StatusWord(kLastWarning + code);
  }
  return nullptr;
}
