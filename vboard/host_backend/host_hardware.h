// The seam between an image built for the host and the virtual board: the
// board hands each loaded image this table, and the image's register
// primitives go through it. Plain C layout so it crosses shared-object
// boundaries unchanged.
#pragma once

#include <stdint.h>

extern "C" {

struct HostHardware {
  uint64_t (*ReadMmio)(uintptr_t address, unsigned width_bytes);
  void (*WriteMmio)(uintptr_t address, unsigned width_bytes, uint64_t value);
  uint32_t (*ReadPort)(uint16_t port, unsigned width_bytes);
  void (*WritePort)(uint16_t port, unsigned width_bytes, uint32_t value);
  uint64_t (*ReadTsc)();
  void (*Pause)();
};

typedef void (*VboardBindHardwareFn)(const HostHardware* hardware);
}
