// Devices on the I/O port space: each names the ports it decodes at the
// moment (a window that may move or vanish with the chip's configuration),
// and the chip's port map sends every port access to the device whose
// window holds it. A port no device decodes reads all ones.
#pragma once

#include <cstdint>
#include <optional>

namespace vboard {

struct PortWindow {
  uint16_t base;
  uint16_t size;
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // The ports decoded now; none while the device's decode is off.
  virtual std::optional<PortWindow> Window() const = 0;
  // offset from the window's base; width in bytes, the access lying inside the window.
  virtual uint32_t Read(uint16_t offset, unsigned width) = 0;
  virtual void Write(uint16_t offset, unsigned width, uint32_t value) = 0;
};

// All ones in an access of width bytes: what a port nobody drives reads.
inline uint32_t FloatingPort(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1); }

}  // namespace vboard
