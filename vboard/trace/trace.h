// Everything observable on the board, one JSON object per event, in order.
// Every event names its caller: the image whose code was running (its
// notification functions included), "pmic_call <operation>" for a call the
// scenario makes through a PMIC table, or "firmware" for the board's own
// doings (the switch to virtual addresses, the end of the run).
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/efi_types.h"

namespace vboard {

using Json = nlohmann::ordered_json;

class Trace {
 public:
  explicit Trace(std::function<double()> now_us) : now_us_(std::move(now_us)) {}

  // Adds t_us, kind and caller in front of the given keys.
  void Emit(const std::string& kind, Json fields = Json::object());

  // One key of an event of numbers and plain words.
  struct Field {
    Field(const char* key, uint64_t number) : key(key), number(number) {}
    Field(const char* key, const char* text) : key(key), text(text) {}
    const char* key;
    uint64_t number = 0;
    const char* text = nullptr;  // when not null, the value is this text
  };
  // As Emit, for the events a register access makes by the million: while
  // streaming, an event the summary does not read is written to the file
  // without a JSON object being built. The line is the same either way.
  void EmitFields(const char* kind, std::initializer_list<Field> fields);

  const std::string& caller() const { return caller_; }

  // Names the caller of the events emitted while it lives; the previous
  // caller comes back when it ends, also when a board halt unwinds it.
  class CallerScope {
   public:
    CallerScope(Trace& trace, std::string caller) : trace_(trace), previous_(std::move(trace.caller_)) {
      trace_.caller_ = std::move(caller);
    }
    ~CallerScope() { trace_.caller_ = std::move(previous_); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

   private:
    Trace& trace_;
    std::string previous_;
  };

  // Writes every later event to path, one JSON line each, as it is
  // emitted, and from then on keeps in memory only the events the run's
  // summary reads (IsSummaryEvent), unless keep_all: memory stays flat
  // however long the run. Throws std::runtime_error naming a path that
  // cannot be written.
  void StreamTo(const std::string& path, bool keep_all = false);
  // Flushes and closes the streamed file; throws when a write failed.
  void FinishStream();

  // The events kept: every one, or while streaming without keep_all, those
  // the summary reads.
  const std::vector<Json>& Events() const { return events_; }
  size_t EmittedCount() const { return emitted_; }
  // Every event emitted, kept or not, counted by kind.
  const std::map<std::string, size_t, std::less<>>& KindCounts() const { return kind_counts_; }
  std::vector<Json> OfKind(const std::string& kind) const;
  // The kept events as trace.jsonl holds them (all events when not streaming).
  std::string ToJsonLines() const;
  bool Streaming() const { return stream_ != nullptr; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::function<double()> now_us_;
  std::string caller_ = "firmware";
  std::vector<Json> events_;
  void CountKind(std::string_view kind);

  size_t emitted_ = 0;
  std::map<std::string, size_t, std::less<>> kind_counts_;
  // The kind counted last: register accesses come in long runs of one kind.
  std::string last_kind_;
  size_t* last_kind_count_ = nullptr;
  std::unique_ptr<std::FILE, FileCloser> stream_;
  std::string stream_path_;
  bool keep_all_ = true;
  // Pieces of the streamed lines that repeat from one event to the next.
  std::string line_;
  double line_t_us_ = -1;
  std::string line_t_us_text_;
  std::string line_caller_;
  std::string line_caller_text_;
};

// The events the run's summary (vboard/run/run_summary.*, vboard/run/i2c_summary.*)
// reads: image starts and returns, console lines, variable reads, register
// accesses on the I2C wire and through the bus protocol, the timer closes,
// PMIC calls, resets, injected faults and the run's end.
bool IsSummaryEvent(const std::string& kind, const Json& fields);

std::string GuidToString(const EFI_GUID& guid);
std::string StatusName(EFI_STATUS status);
// Accepts "EFI_DEVICE_ERROR"-style names; false for an unknown name.
bool StatusFromName(const std::string& name, EFI_STATUS* status);
std::string Utf16ToUtf8(const CHAR16* text);

}  // namespace vboard
