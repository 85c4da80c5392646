// One simulated boot: a board built from a scenario, the images loaded and
// started in order, then what happens after they return. The runner and the
// scenario tests drive the board through this.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "vboard/board.h"
#include "vboard/image_loader.h"

namespace vboard {

struct ImageResult {
  std::string name;
  bool returned = false;  // false: the board stopped while it ran
  EFI_STATUS status = 0;
  double sim_us = 0;
};

struct RunResult {
  std::vector<ImageResult> images;
  Outcome outcome = Outcome::Boot;
  size_t leaked_allocations = 0;
  size_t invalid_frees = 0;
  size_t screens_written = 0;
  double sim_us = 0;
  std::vector<Json> pmic_calls;  // the pmic_call trace events

  Json Summary() const;
  std::string HumanSummary() const;
};

struct SessionOptions {
  std::string image_dir = DefaultImageDir();
  // When set, screen-NNN.png files go here as the picture changes.
  std::optional<std::string> screen_dir;
};

class Session {
 public:
  explicit Session(const Scenario& scenario, SessionOptions options = {});
  ~Session();

  RunResult Run();
  Board& board() { return *board_; }
  // console.txt, trace.jsonl, summary.json and screen-final.png into dir.
  void WriteOutputs(const std::string& dir, const RunResult& result);

 private:
  EFI_HANDLE CreateImageHandle(const std::string& name);
  void AfterImagesReturned();
  void CallPmicOperations(RunResult* result);

  SessionOptions options_;
  std::unique_ptr<Board> board_;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> loaded_image_protocols_;
  size_t screens_written_ = 0;
};

// Throws ScenarioError for a scenario that cannot be used. When trace is
// given, it receives the run's trace events.
RunResult RunScenarioToDirectory(const Scenario& scenario, const std::string& out_dir,
                                 std::vector<Json>* trace = nullptr);

}  // namespace vboard
