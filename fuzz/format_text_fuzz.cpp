// Fuzz target: the format engine with arbitrary formats, arguments, both
// code-unit widths and buffer sizes 0 to 400. A guard zone around the output
// buffer must stay untouched and the output must always end in a NUL.
//
// Input: [flags][size lo][size hi][12 x 8-byte arguments][format bytes...]
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "print/format_text.h"

namespace {

constexpr size_t kSlots = 12;
constexpr size_t kHeader = 3 + kSlots * 8;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Safe memory for pointer conversions: text of both widths and room for a
// GUID or a time record, whatever the engine reads from it.
struct Arena {
  uint8_t bytes[512];
};

bool UsesPointers(const std::vector<uint8_t>& format, size_t unit) {
  for (size_t i = 0; i + unit <= format.size(); i += unit) {
    const uint8_t c = format[i];
    if (unit == 2 && format[i + 1] != 0) continue;
    if (c == 's' || c == 'S' || c == 'a' || c == 'g' || c == 't') return true;
  }
  return false;
}

// Each '%' takes at most one argument plus one per '*': keep the format
// within the arguments passed.
void LimitArgumentUse(std::vector<uint8_t>* format, size_t unit) {
  size_t used = 0;
  for (size_t i = 0; i + unit <= format->size(); i += unit) {
    const uint8_t c = (*format)[i];
    if (unit == 2 && (*format)[i + 1] != 0) continue;
    if (c == '%' || c == '*') used += 1;
    if (used >= kSlots / 2) {
      format->resize(i);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const UINTN flags = ((data[0] & 1) ? PrintWideOutput : 0) | ((data[0] & 2) ? PrintWideFormat : 0);
  const size_t unit_out = (flags & PrintWideOutput) ? 2 : 1;
  const size_t unit_fmt = (flags & PrintWideFormat) ? 2 : 1;
  const UINTN buffer_chars = (data[1] | (data[2] << 8)) % 401;

  std::vector<uint8_t> format(data + kHeader, data + size);
  format.resize(format.size() - format.size() % unit_fmt);
  LimitArgumentUse(&format, unit_fmt);
  format.insert(format.end(), unit_fmt, 0);

  static Arena arena;
  memset(arena.bytes, 'x', sizeof(arena.bytes));
  // Four NULs end the text for 8-bit and 16-bit readers at any alignment.
  memset(arena.bytes + sizeof(arena.bytes) - 4, 0, 4);
  const bool pointers = UsesPointers(format, unit_fmt);
  uint64_t args[kSlots];
  for (size_t i = 0; i < kSlots; ++i) {
    uint64_t raw;
    memcpy(&raw, data + 3 + i * 8, 8);
    if (pointers) {
      // 0 stands for a null pointer; anything else points into the arena,
      // far enough from its end for a GUID or a time.
      args[i] = (raw & 0xFF) == 0 ? 0 : reinterpret_cast<uint64_t>(arena.bytes + (raw >> 8) % 256);
      if ((raw & 0xFF) == 1) memcpy(arena.bytes + (raw >> 8) % 256, data + 3, 16);
    } else {
      args[i] = raw;
    }
  }

  std::vector<uint8_t> out(kGuard * 2 + buffer_chars * unit_out, kGuardByte);
  uint8_t* buffer = out.data() + kGuard;
  const UINTN written = FormatTextVariadic(buffer_chars ? buffer : nullptr, buffer_chars, flags, format.data(),
                                           args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                                           args[8], args[9], args[10], args[11]);
  for (size_t i = 0; i < kGuard; ++i) {
    if (out[i] != kGuardByte || out[out.size() - 1 - i] != kGuardByte) std::abort();
  }
  if (buffer_chars == 0) {
    if (written != 0) std::abort();
    return 0;
  }
  if (written >= buffer_chars) std::abort();
  for (size_t b = 0; b < unit_out; ++b) {
    if (buffer[written * unit_out + b] != 0) std::abort();
  }
  return 0;
}
