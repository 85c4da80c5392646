// The sideband message bus, its port 4 registers and the bus semaphore.
#pragma once

namespace vboard {

class SidebandBus {
 public:
  virtual ~SidebandBus() = default;
};

}  // namespace vboard
