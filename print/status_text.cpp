#include "print/status_text.h"

#include "efi/efi_status.h"

constexpr const CHAR8* StatusTextTable[StatusTextCount] = {
    "Success",                   // EFI_SUCCESS
    "Warning Unknown Glyph",     // EFI_WARN_UNKNOWN_GLYPH
    "Warning Delete Failure",    // EFI_WARN_DELETE_FAILURE
    "Warning Write Failure",     // EFI_WARN_WRITE_FAILURE
    "Warning Buffer Too Small",  // EFI_WARN_BUFFER_TOO_SMALL
    "Warning Stale Data",        // EFI_WARN_STALE_DATA
    "Load Error",                // error 1
    "Invalid Parameter",         // error 2
    "Unsupported",               // error 3
    "Bad Buffer Size",           // error 4
    "Buffer Too Small",          // error 5
    "Not Ready",                 // error 6
    "Device Error",              // error 7
    "Write Protected",           // error 8
    "Out of Resources",          // error 9
    "Volume Corrupt",            // error 10
    "Volume Full",               // error 11
    "No Media",                  // error 12
    "Media changed",             // error 13
    "Not Found",                 // error 14
    "Access Denied",             // error 15
    "No Response",               // error 16
    "No mapping",                // error 17
    "Time out",                  // error 18
    "Not started",               // error 19
    "Already started",           // error 20
    "Aborted",                   // error 21
    "ICMP Error",                // error 22
    "TFTP Error",                // error 23
    "Protocol Error",            // error 24
    "Incompatible Version",      // error 25
    "Security Violation",        // error 26
    "CRC Error",                 // error 27
    "End of Media",              // error 28
    "Reserved (29)",             // error 29
    "Reserved (30)",             // error 30
    "End of File",               // error 31
    "Invalid Language",          // error 32
    "Compromised Data",          // error 33
};

namespace {
constexpr UINTN kLastWarning = 5;
constexpr UINTN kLastError = 33;
}  // namespace

const CHAR8* StatusText(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return Status <= kLastWarning ? StatusTextTable[Status] : nullptr;
  }
  const UINTN code = Status & ~kEfiErrorBit;
  if (code >= 1 && code <= kLastError) {
    return StatusTextTable[kLastWarning + code];
  }
  return nullptr;
}
