/*
 * Records the two-wire bus as value changes: the constructor opens the file and queues the header,
 * Set appends changes to a pending buffer, Flush writes that buffer and Close ends the dump. A
 * failed open or write sets failed_, after which Flush discards data.
 */
#include "vboard/waveform/vcd_file.h"

#include <charconv>

namespace vboard {
namespace {

// Identifier codes of the two wires in the dump.
constexpr char kSclCode = '!';
constexpr char kSdaCode = '"';
constexpr size_t kFlushBytes = 1 << 16;

}  // namespace

VcdFile::VcdFile(std::string path, const std::string& scope)
    : path_(std::move(path)), file_(std::fopen(path_.c_str(), "w")) {
  failed_ = file_ == nullptr;
  pending_ = "$version vboard $end\n$timescale 1 ns $end\n$scope module " + scope +
             " $end\n$var wire 1 ! scl $end\n$var wire 1 \" sda $end\n$upscope $end\n$enddefinitions $end\n"
             "#0\n$dumpvars\n1!\n1\"\n$end\n";
}

void VcdFile::Set(uint64_t t_ns, Wire wire, bool level) {
  bool& current = wire == Wire::kScl ? scl_ : sda_;
  if (current == level) return;
  current = level;
  // A time stamp is written only when time moves forward; changes at equal or earlier times fall
  // under the last stamp.
  if (t_ns > last_ns_) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), t_ns).ptr;
    pending_ += '#';
    pending_.append(digits, end);
    pending_ += '\n';
    last_ns_ = t_ns;
  }
  pending_ += level ? '1' : '0';
  pending_ += wire == Wire::kScl ? kSclCode : kSdaCode;
  pending_ += '\n';
  if (pending_.size() >= kFlushBytes) Flush();
}

void VcdFile::Flush() {
  if (!failed_ && std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size()) failed_ = true;
  pending_.clear();
}

bool VcdFile::Close(uint64_t end_ns) {
  if (end_ns > last_ns_) pending_ += '#' + std::to_string(end_ns) + '\n';
  Flush();
  // release() keeps the deleter from closing the file twice.
  if (file_ && std::fclose(file_.release()) != 0) failed_ = true;
  return !failed_;
}

}  // namespace vboard
