// One simulated boot: a board built from a scenario, the images loaded and
// started in order, then what happens after they return. The runner and the
// scenario tests drive the board through this.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_protocols.h"
#include "vboard/board/board.h"
#include "vboard/executor/image_executor.h"
#include "vboard/run/expectation_check.h"
#include "vboard/waveform/i2c_vcd_writer.h"

namespace vboard {

struct ImageResult {
  std::string name;
  ImageBuild build = ImageBuild::Host;
  std::string file;  // the file it ran from
  std::string sha256;
  bool returned = false;  // false: the board stopped while it ran
  EFI_STATUS status = 0;
  double sim_us = 0;
  // What the fuel gauge held when the image returned (or the board stopped).
  uint16_t soc = 0;
  uint8_t charger_status = 0;
};

struct RunResult {
  std::vector<ImageResult> images;
  Outcome outcome = Outcome::Boot;
  std::string outcome_reason;
  size_t leaked_allocations = 0;
  size_t invalid_frees = 0;
  size_t screens_written = 0;
  std::vector<std::string> waveform_files;  // i2c-<n>.vcd and i2c-bus-<n>.vcd names
  double sim_us = 0;
  std::vector<Json> pmic_calls;          // the pmic_call trace events
  std::vector<Json> pmic_call_accesses;  // {i2c_accesses, i2c_refused} of each
  Json gate;                             // null when BatteryGate did not run
  Json charger_setup;                    // null when ChargerSetup did not run
  Json i2c_devices = Json::array();
  Json faults_injected = Json::array();  // ListInjectedFaults (vboard/run/run_summary.h)
  std::map<std::string, size_t, std::less<>> trace_kinds;  // every event emitted, by kind
  std::string console;                   // console.txt
  size_t expectations_checked = 0;       // the scenario's "expect" section
  std::vector<ExpectationFailure> expectation_failures;
  // null unless an emulated image faulted: image, offset, function, what,
  // last_events (the trace events before the fault).
  Json image_fault;

  // summary.json: the facts as keys (docs/vboard.md).
  Json Summary() const;
  // The same facts for a person, a few lines.
  std::string HumanSummary() const;
};

// "EFI_SUCCESS", or "did not return (shutdown)" for an image the board
// stopped under.
std::string ImageStatusText(const ImageResult& image, Outcome outcome);

struct SessionOptions {
  std::string image_dir = DefaultImageDir();
  // When set (`--efi`), every image runs from its .efi file in this folder
  // on the emulated processor, whatever its scenario entry says.
  std::optional<std::string> efi_dir;
  // When set, screen-NNN.png files go here as the picture changes.
  std::optional<std::string> screen_dir;
  // When set, the I2C wires' waveforms go here (vboard/waveform/i2c_vcd_writer.h).
  std::optional<std::string> waveform_dir;
};

class Session {
 public:
  explicit Session(const Scenario& scenario, SessionOptions options = {});
  ~Session();

  RunResult Run();
  Board& board() { return *board_; }
  // console.txt, trace.jsonl, summary.json, scenario.json into dir, and
  // screen-final.png when the images drew something.
  void WriteOutputs(const std::string& dir, const RunResult& result);

 private:
  EFI_HANDLE CreateImageHandle(const std::string& name);
  void AfterImagesReturned();
  void CallPmicOperations(RunResult* result);
  void NoteFuelGauge(ImageResult* image);
  void Explain(RunResult* result);

  SessionOptions options_;
  std::unique_ptr<Board> board_;
  ImageSource SourceOf(size_t index) const;
  void NoteImageFault(RunResult* result);

  std::vector<std::unique_ptr<ImageExecutor>> images_;
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> loaded_image_protocols_;
  size_t screens_written_ = 0;
  std::unique_ptr<I2cVcdWriter> waveforms_;
};

// The files a run writes into its folder: these names, screen-NNN.png,
// i2c-<n>.vcd and i2c-bus-<n>.vcd.
extern const std::vector<std::string> kRunFiles;
// Removes the files a run (or the report) wrote into dir, leaving others.
void RemoveRunFiles(const std::string& dir);

struct RunFileOptions {
  bool waveforms = false;  // `--vcd`: the I2C wires as VCD files
  std::optional<std::string> efi_dir;  // `--efi DIR` (SessionOptions::efi_dir)
};

// Throws ScenarioError for a scenario that cannot be used. When trace is
// given, it receives the run's trace events. Files of an earlier run in
// out_dir are removed first.
RunResult RunScenarioToDirectory(const Scenario& scenario, const std::string& out_dir,
                                 std::vector<Json>* trace = nullptr, RunFileOptions files = {});

}  // namespace vboard
