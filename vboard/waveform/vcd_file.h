// A Value Change Dump file of one two-wire bus: one-bit wires `scl` and `sda`
// in one scope, a 1 ns timescale, both wires high (idle) at time 0. Changes
// are buffered and written in large pieces as the run goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vboard {

class VcdFile {
 public:
  enum class Wire { kScl, kSda };

  VcdFile(std::string path, const std::string& scope);
  VcdFile(const VcdFile&) = delete;
  VcdFile& operator=(const VcdFile&) = delete;

  // The wire takes the level at t_ns. Times never go back: an earlier time
  // is taken as the last one written.
  void Set(uint64_t t_ns, Wire wire, bool level);
  bool Level(Wire wire) const { return wire == Wire::kScl ? scl_ : sda_; }
  // Marks the end of the recording at t_ns (if later than every change), writes
  // what is pending and closes the file; false when any write failed.
  bool Close(uint64_t end_ns);
  const std::string& path() const { return path_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void Flush();

  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string pending_;
  bool failed_ = false;
  uint64_t last_ns_ = 0;
  bool scl_ = true;
  bool sda_ = true;
};

}  // namespace vboard
