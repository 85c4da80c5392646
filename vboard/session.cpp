/*
 * Runs one simulated boot and records what happened. The constructor builds a Board from the
 * scenario and attaches a screen sink. Run loads and starts each image in scenario order, each
 * with a fresh image handle. If no image halted the board, Run then makes the scenario's PMIC
 * calls and signals the virtual-address-change group, and it finally gathers leak, free, screen
 * and time figures into a RunResult. A BoardHalt thrown on that path skips the remaining steps and
 * sets the outcome. WriteOutputs and RunScenarioToDirectory put the results on disk.
 */
#include "vboard/session.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "efi/efi_guids.h"
#include "vboard/firmware/firmware.h"
#include "vboard/pmic_calls.h"
#include "vboard/png_writer.h"

namespace vboard {

// An image that never returned shows "did not return" instead of a status. pmic_calls holds the
// trace events exactly as they were kept.
Json RunResult::Summary() const {
  Json images_json = Json::array();
  for (const auto& image : images) {
    images_json.push_back({{"name", image.name},
                           {"status", image.returned ? StatusName(image.status) : "did not return"},
                           {"sim_us", image.sim_us}});
  }
  return Json{{"images", images_json},
              {"outcome", OutcomeName(outcome)},
              {"leaked_allocations", leaked_allocations},
              {"invalid_frees", invalid_frees},
              {"screens", screens_written},
              {"pmic_calls", pmic_calls},
              {"sim_us", sim_us}};
}

std::string RunResult::HumanSummary() const {
  std::ostringstream out;
  for (const auto& image : images) {
    char line[160];
    // The padded columns line images up for names up to 13 characters and status names up to 26.
    std::snprintf(line, sizeof(line), "  %-13s %-26s %12.1f us simulated\n", image.name.c_str(),
                  image.returned ? StatusName(image.status).c_str() : "(did not return)", image.sim_us);
    out << line;
  }
  for (const auto& call : pmic_calls) {
    out << "  pmic " << call["op"].get<std::string>();
    // Assumes that an event with "set" also carries an "image" string. A string result is printed
    // bare; any other result is printed as JSON.
    if (call.contains("set")) out << " (set " << call["set"] << " of " << call["image"].get<std::string>() << ")";
    out << ": " << (call["result"].is_string() ? call["result"].get<std::string>() : call["result"].dump());
    if (call.contains("out")) out << " " << call["out"].dump();
    if (call.contains("us")) {
      char us[32];
      std::snprintf(us, sizeof(us), ", %.1f us", call["us"].get<double>());
      out << us;
    }
    out << "\n";
  }
  out << "  outcome: " << OutcomeName(outcome) << "\n";
  // Microseconds are printed as seconds, so 2500000 us prints as 2.5 s.
  out << "  simulated time: " << sim_us / 1e6 << " s\n";
  out << "  pool blocks leaked: " << leaked_allocations;
  // Invalid frees appear only when there are any; leaks are always printed.
  if (invalid_frees != 0) out << ", invalid frees: " << invalid_frees;
  out << "\n";
  return out.str();
}

// File names come from screens_written_, which rises only when a PNG is actually written. After a
// failed write, the next capture reuses the same name, and the third written screen becomes
// "<dir>/screen-002.png". Without a screen directory, every capture is counted but nothing is
// written. Both sinks capture this, and the board they are attached to is owned by the session.
Session::Session(const Scenario& scenario, SessionOptions options)
    : options_(std::move(options)), board_(std::make_unique<Board>(scenario)) {
  if (options_.screen_dir) {
    board_->SetScreenSink([this](const uint32_t* pixels, uint32_t width, uint32_t height) {
      char name[32];
      std::snprintf(name, sizeof(name), "/screen-%03zu.png", screens_written_);
      if (WritePng(*options_.screen_dir + name, pixels, width, height)) ++screens_written_;
    });
  } else {
    board_->SetScreenSink([this](const uint32_t*, uint32_t, uint32_t) { ++screens_written_; });
  }
}

Session::~Session() {
  // Images go after the board: nothing of theirs runs without it.
  board_.reset();
  // loaded_image_protocols_ is destroyed after this body, once the board whose firmware was given
  // pointers to those protocols is gone.
  images_.clear();
}

EFI_HANDLE Session::CreateImageHandle(const std::string& name) {
  Firmware& fw = board_->firmware();
  auto loaded = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  *loaded = EFI_LOADED_IMAGE_PROTOCOL{};
  loaded->Revision = 0x1000;
  loaded->SystemTable = fw.SystemTable();
  // Only the image named "ChargerSetup" gets runtime-services code and data types, and only when
  // image_code_type is "runtime"; every other image gets boot-services types.
  const bool runtime = name == "ChargerSetup" && board_->scenario().firmware.image_code_type == "runtime";
  loaded->ImageCodeType = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  loaded->ImageDataType = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  EFI_HANDLE handle = fw.CreateHandle();
  fw.NameImageHandle(handle, name);
  fw.InstallProtocol(handle, kEfiLoadedImageProtocolGuid, loaded.get());
  // The session owns the protocol block, so the pointer passed to InstallProtocol stays valid for
  // as long as the session lives.
  loaded_image_protocols_.push_back(std::move(loaded));
  return handle;
}

// The PMIC operations run through the protocol the images installed, while
// boot services are still up.
void Session::CallPmicOperations(RunResult* result) {
  const std::vector<PmicCall> calls = ParsePmicCalls(board_->scenario().pmic_calls, board_->scenario().images);
  // With no calls, result->pmic_calls is left untouched.
  if (calls.empty()) return;
  try {
    result->pmic_calls = RunPmicCalls(*board_, calls);
  } catch (const BoardHalt&) {
    // On a halt, the calls that reached the trace are recorded before the rethrow, so the caller
    // can still set the outcome.
    result->pmic_calls = board_->trace().OfKind("pmic_call");
    throw;
  }
}

void Session::AfterImagesReturned() {
  // The operating system's switch to virtual addresses ends the boot.
  board_->firmware().SignalEventGroup(kEfiEventGroupVirtualAddressChangeGuid, "virtual_address_change");
}

RunResult Session::Run() {
  RunResult result;
  result.outcome = Outcome::Boot;
  bool halted = false;
  for (const auto& name : board_->scenario().images) {
    // The loaded image stays in images_ until the session ends, even after its entry point
    // returns.
    images_.push_back(std::make_unique<LoadedImage>(options_.image_dir, name, board_->hardware()));
    ImageResult image{name, false, 0, 0};
    const double start_us = board_->clock().NowUs();
    board_->trace().Emit("image_start", {{"image", name}});
    try {
      EFI_HANDLE handle = CreateImageHandle(name);
      // A BoardHalt thrown anywhere inside the entry point unwinds to the catch below, leaving
      // returned false.
      image.status = images_.back()->entry()(handle, board_->firmware().SystemTable());
      image.returned = true;
      board_->trace().Emit("image_return", {{"image", name}, {"status", StatusName(image.status)}});
    } catch (const BoardHalt& halt) {
      result.outcome = halt.outcome;
      halted = true;
    }
    // Time is measured on a halt as well, so a halted image reports the time until the halt.
    image.sim_us = board_->clock().NowUs() - start_us;
    result.images.push_back(image);
    if (halted) break;
  }
  // The PMIC calls and the virtual-address signal happen only when every image returned. A halt in
  // either one still sets the outcome.
  if (!halted) {
    try {
      CallPmicOperations(&result);
      AfterImagesReturned();
    } catch (const BoardHalt& halt) {
      result.outcome = halt.outcome;
    }
  }
  board_->CaptureScreenIfChanged();
  // Leaks and invalid frees are read only after the final signal, so anything freed by its
  // notifications is accounted for.
  result.leaked_allocations = board_->firmware().LeakedAllocations();
  result.invalid_frees = board_->firmware().InvalidFrees();
  result.screens_written = screens_written_;
  // This is the whole run measured from the clock's zero, not the sum of the image times.
  result.sim_us = board_->clock().NowUs();
  board_->trace().Emit("run_end", {{"outcome", OutcomeName(result.outcome)},
                                   {"leaked_allocations", result.leaked_allocations},
                                   {"invalid_frees", result.invalid_frees}});
  return result;
}

void Session::WriteOutputs(const std::string& dir, const RunResult& result) {
  // Each file is written through a temporary stream that closes at the end of its statement.
  std::ofstream(dir + "/console.txt") << board_->firmware().ConsoleTranscript();
  std::ofstream(dir + "/trace.jsonl") << board_->trace().ToJsonLines();
  std::ofstream(dir + "/summary.json") << result.Summary().dump(2) << "\n";
  const Firmware& fw = board_->firmware();
  // A final screenshot is written only when the firmware has a GOP.
  if (fw.HasGop()) WritePng(dir + "/screen-final.png", fw.Framebuffer().data(), fw.ScreenWidth(), fw.ScreenHeight());
}

RunResult RunScenarioToDirectory(const Scenario& scenario, const std::string& out_dir, std::vector<Json>* trace) {
  // An existing directory is reused; periodic screens go into the same directory.
  mkdir(out_dir.c_str(), 0755);
  SessionOptions options;
  options.screen_dir = out_dir;
  Session session(scenario, options);
  RunResult result = session.Run();
  session.WriteOutputs(out_dir, result);
  // Only the events the trace kept are copied out.
  if (trace != nullptr) *trace = session.board().trace().Events();
  return result;
}

}  // namespace vboard
