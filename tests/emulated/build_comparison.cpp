/*
 * Runs a scenario while its trace streams to a file, and collects the console, each captured
 * screen and the summary. FirstDifference compares two runs in a fixed order: trace line by line,
 * then console, screen count, screen bytes and summary. Only trace lines whose kind appears in
 * kBuildKeys or kPointerKeys are parsed and rewritten before comparison; every other line is
 * compared as raw text. Each run gets its own PointerNames, so pointers are numbered within that
 * run.
 */
#include "tests/emulated/build_comparison.h"

#include <fstream>
#include <map>

#include "vboard/firmware/firmware.h"

namespace build_comparison {
namespace {

using vboard::Json;

// Trace keys that hold pointers, by event kind.
const std::map<std::string, std::vector<std::string>> kPointerKeys = {
    {"convert_pointer", {"before", "after"}},
};
// Keys that name the build that ran.
const std::map<std::string, std::vector<std::string>> kBuildKeys = {
    {"image_start", {"build", "sha256"}},
};

// Pointers as "pointer #n", n the order of first appearance in the run.
class PointerNames {
 public:
  // The argument names_.size() is evaluated before insertion, and try_emplace adds it only for an
  // unseen value. So 0x1000, 0x2000, 0x1000 become #0, #1, #0.
  std::string Name(uint64_t value) {
    auto [it, added] = names_.try_emplace(value, names_.size());
    return "pointer #" + std::to_string(it->second);
  }

 private:
  std::map<uint64_t, size_t> names_;
};

// The event as compared: build keys left out, pointers named.
std::string Normalised(const std::string& line, PointerNames* pointers) {
  // Only events of these kinds change; the rest compare as written.
  bool special = false;
  // A substring test on the raw line decides whether to parse it at all. It looks for the exact
  // "kind":"name" text with no spaces.
  for (const auto* keys : {&kBuildKeys, &kPointerKeys}) {
    for (const auto& [kind, unused] : *keys) special |= line.find("\"kind\":\"" + kind + "\"") != std::string::npos;
  }
  if (!special) return line;
  Json event = Json::parse(line);
  const std::string kind = event.value("kind", "");
  if (auto it = kBuildKeys.find(kind); it != kBuildKeys.end()) {
    for (const auto& key : it->second) event.erase(key);
  }
  if (auto it = kPointerKeys.find(kind); it != kPointerKeys.end()) {
    for (const auto& key : it->second) {
      // Only unsigned numbers are renamed. An absent key, or a key of another type, stays as
      // written.
      if (event.contains(key) && event[key].is_number_unsigned()) event[key] = pointers->Name(event[key]);
    }
  }
  return event.dump();
}

// Takes the summary by value so the caller's copy is left untouched.
Json NormalisedSummary(Json summary) {
  for (auto& image : summary["images"]) {
    for (const char* key : {"build", "file", "sha256"}) image.erase(key);
  }
  return summary;
}

}  // namespace

BuildRun RunScenario(const vboard::Scenario& scenario, const std::optional<std::string>& efi_dir,
                     const std::string& trace_file) {
  vboard::SessionOptions options;
  options.efi_dir = efi_dir;
  vboard::Session session(scenario, options);
  BuildRun run;
  run.trace_file = trace_file;
  // The trace goes straight to the file during the run. FinishStream ends it before the file is
  // read back to count its lines.
  session.board().trace().StreamTo(trace_file);
  session.board().SetScreenSink([&run](const uint32_t* pixels, uint32_t width, uint32_t height) {
    // Each picture is copied as width*height*4 bytes, so 320 by 240 gives 307200 bytes.
    run.screens.emplace_back(reinterpret_cast<const char*>(pixels), size_t{width} * height * 4);
  });
  const vboard::RunResult result = session.Run();
  session.board().trace().FinishStream();
  std::ifstream written(trace_file);
  for (std::string line; std::getline(written, line);) ++run.trace_events;
  run.console = session.board().firmware().ConsoleTranscript();
  run.summary = result.Summary();
  return run;
}

std::string FirstDifference(const BuildRun& host, const BuildRun& efi) {
  std::ifstream a(host.trace_file), b(efi.trace_file);
  PointerNames host_pointers, efi_pointers;
  // Both traces are read in step. When one ends first, its side shows a placeholder, so a length
  // difference is reported at the first missing index.
  for (size_t i = 0;; ++i) {
    std::string la, lb;
    const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) break;
    const std::string ea = more_a ? Normalised(la, &host_pointers) : "(none: the trace ended)";
    const std::string eb = more_b ? Normalised(lb, &efi_pointers) : "(none: the trace ended)";
    if (ea != eb) return "trace event " + std::to_string(i) + " differs:\n  host: " + ea + "\n  efi:  " + eb;
  }
  if (host.console != efi.console) {
    // at ends at the first differing character, or at the shorter length when one console is a
    // prefix of the other.
    size_t at = 0;
    while (at < host.console.size() && at < efi.console.size() && host.console[at] == efi.console[at]) ++at;
    return "console differs from character " + std::to_string(at);
  }
  // The counts are compared before the contents, so the loop below indexes both vectors within
  // range.
  if (host.screens.size() != efi.screens.size()) {
    return "screens captured: host " + std::to_string(host.screens.size()) + ", efi " + std::to_string(efi.screens.size());
  }
  for (size_t i = 0; i < host.screens.size(); ++i) {
    if (host.screens[i] != efi.screens[i]) return "screen " + std::to_string(i) + " differs";
  }
  const Json patch = Json::diff(NormalisedSummary(host.summary), NormalisedSummary(efi.summary));
  // Only the first operation of the patch is reported.
  if (!patch.empty()) return "summary differs: " + patch[0].dump();
  return "";
}

}  // namespace build_comparison
