/*
 * Runs a driver's image file on the shared emulated processor. The constructor checks the linked
 * library versions, reads and places the file, and analyses its code, looking the analysis up by
 * content hash and map path. It refuses the image if any instruction is refused, and only then
 * acquires the processor and maps the image with its rdtsc and pause offsets. The destructor
 * unmaps the image, and calls go straight to the processor.
 */
#include "vboard/executor/emulated_executor.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "vboard/executor/code_check.h"
#include "vboard/executor/emulated_processor.h"
#include "vboard/executor/image_file.h"

namespace vboard {
namespace {

// What the tests pin: the emulator's hooks and faults behave as described
// in emulated_processor.h with these.
constexpr const char* kUnicornSeries = "2.0.";
constexpr const char* kCapstoneSeries = "4.0";
// The refusal message names at most this many instructions and counts the rest.
constexpr size_t kRefusalsNamed = 5;

// "dir/a.efi" gives "dir/a.map". A dot only in a directory name, as in "d.v1/a", or no dot at all,
// appends ".map".
std::string MapPathFor(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + ".map";
  return file.substr(0, dot) + ".map";
}

// What loading learns from a file's bytes, kept per content: a sweep or a
// test loads the same image hundreds of times.
struct ImageAnalysis {
  CodeFacts facts;
  std::vector<RefusedInstruction> refused;
  LinkerMap map;
};

// The cache is never emptied, and references into it stay valid because std::map nodes do not
// move. The same bytes beside another map path are analysed again.
const ImageAnalysis& Analyse(const PlacedImage& image, const std::string& sha256, const std::string& map_path) {
  static std::map<std::string, ImageAnalysis> analyses;
  const std::string key = sha256 + " " + map_path;
  if (auto it = analyses.find(key); it != analyses.end()) return it->second;
  ImageAnalysis analysis;
  for (const PlacedSection& section : image.sections()) {
    if (!section.executable) continue;
    // Each executable section's refusals are appended in section order. Their offsets are image
    // offsets because section.offset is passed along.
    auto more = CheckCode(std::span<const uint8_t>(image.base() + section.offset, section.code_bytes), section.offset,
                          &analysis.facts);
    analysis.refused.insert(analysis.refused.end(), more.begin(), more.end());
  }
  analysis.map = LinkerMap::Read(map_path);
  return analyses.emplace(key, std::move(analysis)).first->second;
}

}  // namespace

std::string EmulatorVersions() {
  return "unicorn " + EmulatedProcessor::UnicornVersion() + ", capstone " + CapstoneVersion();
}

std::string CheckEmulatorVersions() {
  const std::string unicorn = EmulatedProcessor::UnicornVersion();
  const std::string capstone = CapstoneVersion();
  // rfind(..., 0) == 0 tests for a prefix: "2.0.1" passes, "2.1.0" does not.
  if (unicorn.rfind(kUnicornSeries, 0) == 0 && capstone.rfind(kCapstoneSeries, 0) == 0) return "";
  return "the emulated processor is tested with unicorn " + std::string(kUnicornSeries) + "x and capstone " +
         kCapstoneSeries + ".x; this program has " + EmulatorVersions();
}

EmulatedExecutor::EmulatedExecutor(const ImageSource& source, const HostHardware* hardware)
    : ImageExecutor(source) {
  if (const std::string versions = CheckEmulatorVersions(); !versions.empty()) throw std::runtime_error(versions);
  image_ = std::make_unique<PlacedImage>(ReadImageFile(source.file), source.file);
  const ImageAnalysis& analysis = Analyse(*image_, sha256(), MapPathFor(source.file));
  const std::vector<RefusedInstruction>& refused = analysis.refused;
  const CodeFacts& facts = analysis.facts;
  map_ = analysis.map;
  // This throw comes before Acquire, so no processor is touched and nothing is mapped.
  if (!refused.empty()) {
    std::string message = "image " + source.file + " holds instructions the board cannot run:";
    for (size_t i = 0; i < refused.size() && i < kRefusalsNamed; ++i) {
      char offset[32];
      std::snprintf(offset, sizeof(offset), "0x%" PRIx64, refused[i].offset);
      const std::string function = map_.FunctionAt(refused[i].offset);
      message += "\n  offset " + std::string(offset) + (function.empty() ? "" : " (" + function + ")") + ": " +
                 refused[i].text + " (" + refused[i].reason + ")";
    }
    // With 8 refusals, five are named and "and 3 more" follows.
    if (refused.size() > kRefusalsNamed) message += "\n  and " + std::to_string(refused.size() - kRefusalsNamed) + " more";
    throw std::runtime_error(message);
  }
  processor_ = EmulatedProcessor::Acquire(hardware);
  processor_->MapImage(*image_, facts.tsc_reads, facts.pauses);
  SetEntry(image_->base() + image_->entry_offset());
}

EmulatedExecutor::~EmulatedExecutor() {
  // processor_ is null unless construction reached Acquire.
  if (processor_) processor_->UnmapImage(*image_);
}

bool EmulatedExecutor::OwnsAddress(const void* address) const {
  const auto a = reinterpret_cast<uintptr_t>(address);
  const auto base = reinterpret_cast<uintptr_t>(image_->base());
  // Comparing the difference avoids computing base + size.
  return a >= base && a - base < image_->size();
}

uint64_t EmulatedExecutor::OffsetOf(const void* address) const {
  // Expects an address inside the image (see OwnsAddress); otherwise the subtraction wraps.
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(image_->base());
}

uint64_t EmulatedExecutor::Call(const void* code, std::span<const uint64_t> args) {
  return processor_->Call(reinterpret_cast<uintptr_t>(code), args);
}

}  // namespace vboard
