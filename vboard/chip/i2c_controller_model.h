// The chip's seven I2C controllers and the devices on their buses.
#pragma once

namespace vboard {

class I2cControllers {
 public:
  virtual ~I2cControllers() = default;
};

}  // namespace vboard
