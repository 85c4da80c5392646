// Protocols of other platform drivers: SMM base, controller-address area,
// policy flag, configuration-database protocols.
#pragma once

namespace vboard {

class PlatformProtocols {
 public:
  virtual ~PlatformProtocols() = default;
};

}  // namespace vboard
