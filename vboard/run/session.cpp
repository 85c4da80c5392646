/*
 * Drives one simulated boot and files what it did. The constructor builds a Board from the
 * scenario and connects the screen and I2C waveform sinks. Run loads the scenario's images in
 * order, gives each a handle with a loaded-image protocol, calls its entry point and records its
 * status, time and fuel-gauge readings. A BoardHalt thrown from image code, the PMIC calls or the
 * virtual-address-change signal ends the boot with the halt's outcome. Explain then builds the
 * result's account from the trace and checks the scenario's expectations, and WriteOutputs and
 * RunScenarioToDirectory put console, trace, summary, scenario and picture files into a folder.
 */
#include "vboard/run/session.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sstream>

#include "efi/efi_guids.h"
#include "vboard/firmware/firmware.h"
#include "vboard/devices/fuel_gauge.h"
#include "vboard/devices/i2c_devices.h"
#include "vboard/run/pmic_calls.h"
#include "vboard/run/png_writer.h"
#include "vboard/run/run_summary.h"
#include "vboard/scenario/scenario_json.h"

namespace vboard {

Session::Session(const Scenario& scenario, SessionOptions options)
    : options_(std::move(options)), board_(std::make_unique<Board>(scenario)) {
  // With a screen folder each picture becomes a numbered PNG, e.g. the third one written is
  // "/screen-002.png"; the counter only advances when WritePng succeeds, so a failed picture's
  // number is used by the next one.
  if (options_.screen_dir) {
    board_->SetScreenSink([this](const uint32_t* pixels, uint32_t width, uint32_t height) {
      char name[32];
      std::snprintf(name, sizeof(name), "/screen-%03zu.png", screens_written_);
      if (WritePng(*options_.screen_dir + name, pixels, width, height)) ++screens_written_;
    });
  } else {
    // Without a folder the pictures are only counted, so screens_written still tells WriteOutputs
    // whether anything was ever drawn.
    board_->SetScreenSink([this](const uint32_t*, uint32_t, uint32_t) { ++screens_written_; });
  }
  if (options_.waveform_dir) {
    // The board gets only a raw pointer to the writer; the destructor resets board_ in its body,
    // which runs before members such as waveforms_ are destroyed, so the board never holds the
    // pointer after the writer is gone.
    waveforms_ = std::make_unique<I2cVcdWriter>(*options_.waveform_dir);
    board_->SetI2cWireObserver(waveforms_.get());
  }
}

Session::~Session() {
  // Images go after the board: nothing of theirs runs without it.
  board_.reset();
  images_.clear();
}

// Each image gets a fresh handle named after it, carrying a loaded-image protocol whose
// SystemTable is the firmware's. The firmware is handed a raw pointer, so the protocol is kept in
// loaded_image_protocols_ for the session's lifetime.
EFI_HANDLE Session::CreateImageHandle(const std::string& name) {
  Firmware& fw = board_->firmware();
  auto loaded = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  *loaded = EFI_LOADED_IMAGE_PROTOCOL{};
  loaded->Revision = 0x1000;
  loaded->SystemTable = fw.SystemTable();
  // Only ChargerSetup can be given runtime code and data types, and only when the scenario's
  // firmware.image_code_type is "runtime"; every other image gets the boot-services types.
  const bool runtime = name == "ChargerSetup" && board_->scenario().firmware.image_code_type == "runtime";
  loaded->ImageCodeType = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  loaded->ImageDataType = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  EFI_HANDLE handle = fw.CreateHandle();
  fw.NameImageHandle(handle, name);
  fw.InstallProtocol(handle, kEfiLoadedImageProtocolGuid, loaded.get());
  loaded_image_protocols_.push_back(std::move(loaded));
  return handle;
}

// The PMIC operations run through the protocol the images installed, while
// boot services are still up.
void Session::CallPmicOperations(RunResult* result) {
  // With no PMIC calls in the scenario nothing runs. On a BoardHalt the pmic_call events traced so
  // far become the result, and the halt is rethrown so Run records its outcome.
  const std::vector<PmicCall> calls = ParsePmicCalls(board_->scenario().pmic_calls, board_->scenario().images);
  if (calls.empty()) return;
  try {
    result->pmic_calls = RunPmicCalls(*board_, calls);
  } catch (const BoardHalt&) {
    result->pmic_calls = board_->trace().OfKind("pmic_call");
    throw;
  }
}

void Session::AfterImagesReturned() {
  // The operating system's switch to virtual addresses ends the boot.
  board_->firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
}

ImageSource Session::SourceOf(size_t index) const {
  const Scenario& scenario = board_->scenario();
  const std::string& name = scenario.images[index];
  // Images beyond the end of image_choices use a default ImageChoice.
  ImageChoice choice = index < scenario.image_choices.size() ? scenario.image_choices[index] : ImageChoice{};
  // efi_dir forces every non-Efi image to the Efi build and drops its file, while an Efi choice
  // keeps its own file. Example: "BatteryGate" with no file and efi_dir "/e" runs
  // "/e/BatteryGate.efi"; as a host image with image_dir "img" it runs "img/BatteryGate.vbimage".
  if (options_.efi_dir && choice.build != ImageBuild::Efi) choice = {ImageBuild::Efi, ""};
  if (choice.build == ImageBuild::Efi) {
    const std::string dir = options_.efi_dir ? *options_.efi_dir : DefaultEfiDir();
    return {name, ImageBuild::Efi, choice.file.empty() ? dir + "/" + name + ".efi" : choice.file};
  }
  return {name, ImageBuild::Host, choice.file.empty() ? options_.image_dir + "/" + name + ".vbimage" : choice.file};
}

RunResult Session::Run() {
  RunResult result;
  // Boot stands unless a BoardHalt replaces it.
  result.outcome = Outcome::Boot;
  bool halted = false;
  for (size_t index = 0; index < board_->scenario().images.size(); ++index) {
    const std::string& name = board_->scenario().images[index];
    // Executors stay in images_ until the session ends, since the PMIC calls later go through the
    // protocols the images installed.
    images_.push_back(LoadImageExecutor(SourceOf(index), board_->hardware()));
    const ImageExecutor& executor = *images_.back();
    ImageResult image{name, executor.source().build, executor.source().file, executor.sha256()};
    const double start_us = board_->clock().NowUs();
    {
      // CallerScope ties events emitted while the image runs to its name; the block ends that
      // scope before the image's time and fuel-gauge readings are taken.
      Trace::CallerScope caller(board_->trace(), name);
      board_->trace().Emit("image_start", {{"image", name},
                                           {"build", ImageBuildName(executor.source().build)},
                                           {"sha256", executor.sha256()}});
      try {
        EFI_HANDLE handle = CreateImageHandle(name);
        auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(const_cast<void*>(executor.entry()));
        image.status = CallImageCode(entry, handle, board_->firmware().SystemTable());
        // SettleI2c runs before returned is set, so a halt while the bus settles counts the image
        // as not returned.
        board_->SettleI2c();
        image.returned = true;
        board_->trace().Emit("image_return", {{"image", name}, {"status", StatusName(image.status)}});
      } catch (const BoardHalt& halt) {
        result.outcome = halt.outcome;
        halted = true;
      }
    }
    image.sim_us = board_->clock().NowUs() - start_us;
    NoteFuelGauge(&image);
    result.images.push_back(image);
    if (halted) break;
  }
  // The PMIC calls and the virtual-address-change signal only happen when every image returned; a
  // halt there changes the outcome but not the images' results.
  if (!halted) {
    try {
      CallPmicOperations(&result);
      AfterImagesReturned();
    } catch (const BoardHalt& halt) {
      result.outcome = halt.outcome;
    }
  }
  // NoteImageFault also returns early when the board holds no fault report.
  if (result.outcome == Outcome::ImageFault) NoteImageFault(&result);
  // The final capture runs before screens_written is copied, so a last change of picture is
  // counted.
  board_->CaptureScreenIfChanged();
  result.leaked_allocations = board_->firmware().LeakedAllocations();
  result.invalid_frees = board_->firmware().InvalidFrees();
  result.screens_written = screens_written_;
  if (waveforms_) result.waveform_files = waveforms_->FileNames();
  // The clock's time since the run began; each image's sim_us is its own slice of it.
  result.sim_us = board_->clock().NowUs();
  // run_end is emitted before Explain, so it is among the events summarised and counted in
  // trace_kinds.
  board_->trace().Emit("run_end", {{"outcome", OutcomeName(result.outcome)},
                                   {"leaked_allocations", result.leaked_allocations},
                                   {"invalid_frees", result.invalid_frees}});
  Explain(&result);
  return result;
}

namespace {

// "0x1a2b": an offset into an image, as the fault reports write it.
std::string OffsetText(uint64_t offset) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(offset));
  return text;
}

// "offset 0x1a2b (ReadThroughWildPointer+0x4): read of unmapped memory at ...".
std::string FaultPlaceAndWhat(const ImageFaultReport& fault) {
  const std::string function = fault.where.function.empty() ? "" : " (" + fault.where.function + ")";
  return "offset " + OffsetText(fault.where.offset) + function + ": " + fault.what;
}

}  // namespace

// The console and the summary say where the emulated image faulted and
// what the board saw last before it.
void Session::NoteImageFault(RunResult* result) {
  // The window clamps at the trace's start: with 20 events it takes indices 12 to 19, with 5
  // events all of them. The note goes to the console as well, so console.txt shows the fault.
  constexpr size_t kLastEvents = 8;
  const std::optional<ImageFaultReport>& fault = board_->image_fault();
  if (!fault) return;
  const std::vector<Json>& events = board_->trace().Events();
  Json last = Json::array();
  for (size_t i = events.size() > kLastEvents ? events.size() - kLastEvents : 0; i < events.size(); ++i) {
    last.push_back(events[i]);
  }
  result->image_fault = {{"image", fault->where.image},
                         {"offset", OffsetText(fault->where.offset)},
                         {"function", fault->where.function},
                         {"what", fault->what},
                         {"last_events", last}};
  std::string note = "\r\n[vboard] image fault: " + fault->where.image + " at " + FaultPlaceAndWhat(*fault) +
                     "\r\n[vboard] last trace events before it:\r\n";
  for (const Json& event : last) note += "[vboard]   " + event.dump() + "\r\n";
  board_->firmware().AppendConsoleNote(note);
}

void Session::NoteFuelGauge(ImageResult* image) {
  const FuelGauge& gauge = board_->i2c_devices().fuel_gauge();
  image->soc = gauge.StateOfCharge();
  image->charger_status = gauge.ChargerStatus();
}

void Session::Explain(RunResult* result) {
  const std::vector<Json>& events = board_->trace().Events();
  const std::string outcome = OutcomeName(result->outcome);
  bool gate_returned = false;
  // True when any image named BatteryGate returned.
  for (const auto& image : result->images) gate_returned |= image.name == "BatteryGate" && image.returned;
  result->gate = ExplainGate(events, outcome, gate_returned);
  result->charger_setup = ExplainChargerSetup(events);
  result->i2c_devices = CountI2cAccesses(events, board_->scenario());
  result->pmic_call_accesses = PmicCallAccesses(events);
  result->outcome_reason = ExplainOutcome(events, outcome, board_->scenario().max_sim_seconds);
  // For an image fault, the place of the fault replaces the reason ExplainOutcome gave.
  if (const std::optional<ImageFaultReport>& fault = board_->image_fault(); fault && result->outcome == Outcome::ImageFault) {
    result->outcome_reason = fault->where.image + " faulted at " + FaultPlaceAndWhat(*fault);
  }
  result->faults_injected = ListInjectedFaults(events, board_->scenario());
  result->trace_kinds = board_->trace().KindCounts();
  result->console = board_->firmware().ConsoleTranscript();
  const Expectations& expect = board_->scenario().expect;
  result->expectations_checked = expect.Count();
  // The check runs last, after every field of the result has been filled.
  result->expectation_failures = CheckExpectations(expect, *result, events);
}

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The stream state is tested after writing, so a file that cannot be opened and a failed write
  // both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void Session::WriteOutputs(const std::string& dir, const RunResult& result) {
  WriteFile(dir + "/console.txt", board_->firmware().ConsoleTranscript());
  // A streamed trace is already in trace.jsonl; FinishStream completes it instead of writing it a
  // second time.
  if (board_->trace().Streaming()) {
    board_->trace().FinishStream();
  } else {
    WriteFile(dir + "/trace.jsonl", board_->trace().ToJsonLines());
  }
  WriteFile(dir + "/summary.json", result.Summary().dump(2) + "\n");
  WriteFile(dir + "/scenario.json", ScenarioToJson(board_->scenario()).dump(2) + "\n");
  if (waveforms_) waveforms_->Finish(board_->clock().NowPs());
  const Firmware& fw = board_->firmware();
  // A run that drew nothing leaves no picture: the screen never changed from black.
  if (fw.HasGop() && result.screens_written != 0 &&
      !WritePng(dir + "/screen-final.png", fw.Framebuffer().data(), fw.ScreenWidth(), fw.ScreenHeight())) {
    throw std::runtime_error("cannot write " + dir + "/screen-final.png");
  }
}

const std::vector<std::string> kRunFiles = {"console.txt", "trace.jsonl", "summary.json", "scenario.json",
                                            "screen-final.png", "report.html", "timeline.png"};

void RemoveRunFiles(const std::string& dir) {
  // The pattern must match the whole name, e.g. "screen-007.png", "i2c-3.vcd" or "i2c-bus-3.vcd";
  // files with other names stay.
  static const std::regex kNumbered("screen-[0-9]+\\.png|i2c-(bus-)?[0-9]+\\.vcd");
  std::error_code error;
  std::vector<std::filesystem::path> doomed;
  // Errors go into error and are not reported, so a folder that cannot be read yields no entries
  // and removes nothing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    bool owned = std::regex_match(name, kNumbered);
    for (const auto& file : kRunFiles) owned |= name == file;
    if (owned) doomed.push_back(entry.path());
  }
  // Removal waits until the listing is done, so the folder is not changed while it is being
  // iterated.
  for (const auto& path : doomed) std::filesystem::remove(path, error);
}

RunResult RunScenarioToDirectory(const Scenario& scenario, const std::string& out_dir, std::vector<Json>* trace,
                                 RunFileOptions files) {
  std::error_code error;
  // An existing folder is accepted; an error, or a path that is not a folder, throws.
  std::filesystem::create_directories(out_dir, error);
  if (error || !std::filesystem::is_directory(out_dir)) {
    throw std::runtime_error("cannot create folder " + out_dir + (error ? ": " + error.message() : ""));
  }
  RemoveRunFiles(out_dir);
  SessionOptions options;
  options.screen_dir = out_dir;
  options.efi_dir = files.efi_dir;
  if (files.waveforms) options.waveform_dir = out_dir;
  Session session(scenario, options);
  // The trace goes to its file as the run goes; only a caller that asks for
  // the events gets them all in memory too.
  session.board().trace().StreamTo(out_dir + "/trace.jsonl", trace != nullptr);
  RunResult result = session.Run();
  session.WriteOutputs(out_dir, result);
  // The events are copied after WriteOutputs has finished the trace.
  if (trace != nullptr) *trace = session.board().trace().Events();
  return result;
}

}  // namespace vboard
