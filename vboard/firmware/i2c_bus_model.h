// The I2C bus protocol instances another platform driver publishes, and the
// fuel gauge behind controller 0.
#pragma once

namespace vboard {

class I2cBusModel {
 public:
  virtual ~I2cBusModel() = default;
};

}  // namespace vboard
