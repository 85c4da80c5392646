// The virtual board's only source of time, in picoseconds since power-on.
#pragma once

#include <cstdint>

namespace vboard {

constexpr uint64_t kPsPerUs = 1000000;
constexpr uint64_t kPsPerSecond = 1000000000000ULL;

class SimClock {
 public:
  uint64_t NowPs() const { return now_ps_; }
  double NowUs() const { return static_cast<double>(now_ps_) / kPsPerUs; }
  void Set(uint64_t ps) { now_ps_ = ps; }
  // Where the time lies, for a debugger to read (vboard_sim_ps).
  const uint64_t* NowPsAddress() const { return &now_ps_; }

 private:
  uint64_t now_ps_ = 0;
};

}  // namespace vboard
