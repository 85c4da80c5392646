// Runs one scenario on the host build and on the shipped .efi images and
// says where the two runs first differ: the trace event by event, the
// console, every screen the board captured, the summary.
//
// What may differ is left out: which build ran and its file (the image
// events' build and sha256, the summary's build, file and sha256), and
// pointer values, which are compared by the order in which each distinct
// pointer first appears in the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vboard/scenario/scenario.h"
#include "vboard/run/session.h"

namespace build_comparison {

struct BuildRun {
  std::string trace_file;  // trace.jsonl, written as the run went
  size_t trace_events = 0;
  std::string console;
  std::vector<std::string> screens;  // each captured picture's pixels, as bytes
  vboard::Json summary;
};

// efi_dir: run every image from its .efi file there; nullopt: as the
// scenario says (the host build unless an entry names another). The trace
// goes to trace_file, so a long run is never held in memory.
BuildRun RunScenario(const vboard::Scenario& scenario, const std::optional<std::string>& efi_dir,
                     const std::string& trace_file);

// "" when the runs match, else the first difference, naming the event.
std::string FirstDifference(const BuildRun& host, const BuildRun& efi);

}  // namespace build_comparison
