/*
 * Records board events as JSON objects, either in memory or streamed to a file as lines. Emit and
 * EmitFields stamp each event with the time rounded to nanoseconds, its kind and the current
 * caller, and count it by kind. When streaming without keep_all, an event that IsSummaryEvent
 * rejects is written straight to the file and not kept. Every other event is built as an object,
 * stored in events_ and also written if a stream is open. StreamTo first writes out the events
 * already held; FinishStream closes the file and reports write errors. GUID, status and UTF-16
 * conversions sit alongside.
 */
#include "vboard/trace/trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "efi/efi_status_names.h"

namespace vboard {

namespace {

// Write errors are not checked here; they leave the stream's error flag set, and FinishStream
// reads that flag.
void WriteLine(std::FILE* file, const std::string& line) { std::fwrite(line.data(), 1, line.size(), file); }

}  // namespace

// Caches a pointer to the count of the last kind, so a long run of one kind needs a single map
// lookup. std::map nodes do not move when other keys are inserted, so the cached pointer stays
// valid.
void Trace::CountKind(std::string_view kind) {
  if (last_kind_count_ == nullptr || kind != last_kind_) {
    auto it = kind_counts_.find(kind);
    if (it == kind_counts_.end()) it = kind_counts_.emplace(std::string(kind), 0).first;
    last_kind_ = kind;
    last_kind_count_ = &it->second;
  }
  ++*last_kind_count_;
}

void Trace::Emit(const std::string& kind, Json fields) {
  // Nanosecond resolution is enough to order every event readably.
  const double t_us = std::round(now_us_() * 1000.0) / 1000.0;
  ++emitted_;
  CountKind(kind);
  // This is the path for events that are streamed but not kept.
  if (stream_ != nullptr && !keep_all_ && !IsSummaryEvent(kind, fields)) {
    // Written as the object below would dump, without building it.
    std::string line = "{\"t_us\":" + Json(t_us).dump() + ",\"kind\":" + Json(kind).dump() +
                       ",\"caller\":" + Json(caller_).dump();
    if (fields.empty()) {
      line += "}\n";
    } else {
      // The dump starts with '{', so skipping its first character splices the keys after caller:
      // {"a":1} becomes ,"a":1}.
      const std::string rest = fields.dump();
      line += ',';
      line.append(rest, 1, std::string::npos);
      line += '\n';
    }
    WriteLine(stream_.get(), line);
    return;
  }
  Json event = Json::object();
  event["t_us"] = t_us;
  event["kind"] = kind;
  event["caller"] = caller_;
  // Fields follow the three fixed keys. A field with one of those names would overwrite it in
  // place.
  for (auto& [key, value] : fields.items()) {
    event[key] = std::move(value);
  }
  if (stream_ != nullptr) WriteLine(stream_.get(), event.dump() + '\n');
  events_.push_back(std::move(event));
}

namespace {

// The text as JSON writes it: quoted, escaped where it needs to be.
void AppendJsonText(std::string& out, const std::string& text) {
  // If any character needs escaping, including bytes at or above 0x80, the library's own dump is
  // used so the text matches what Emit writes.
  for (const char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
      out += Json(text).dump();
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

void Trace::EmitFields(const char* kind, std::initializer_list<Field> fields) {
  // Unless the event is streamed and not kept, it is built as an object and sent through Emit.
  if (stream_ == nullptr || keep_all_ || IsSummaryEvent(kind, Json())) {
    Json object = Json::object();
    for (const Field& f : fields) {
      if (f.text != nullptr) object[f.key] = f.text;
      else object[f.key] = f.number;
    }
    Emit(kind, std::move(object));
    return;
  }
  // Nanosecond resolution is enough to order every event readably.
  const double t_us = std::round(now_us_() * 1000.0) / 1000.0;
  ++emitted_;
  CountKind(kind);
  // The timestamp text is cached, so consecutive events at the same time reuse it.
  if (t_us != line_t_us_) {
    line_t_us_ = t_us;
    line_t_us_text_ = Json(t_us).dump();
  }
  // The caller text is re-escaped only when the caller changes.
  if (caller_ != line_caller_) {
    line_caller_ = caller_;
    line_caller_text_.clear();
    AppendJsonText(line_caller_text_, caller_);
  }
  line_.assign("{\"t_us\":");
  line_ += line_t_us_text_;
  line_ += ",\"kind\":";
  AppendJsonText(line_, kind);
  line_ += ",\"caller\":";
  line_ += line_caller_text_;
  char number[24];
  for (const Field& f : fields) {
    line_ += ",\"";
    // Keys are written without escaping, so they must be plain text.
    line_ += f.key;
    line_ += "\":";
    if (f.text != nullptr) {
      AppendJsonText(line_, f.text);
    } else {
      // A uint64_t needs at most 20 decimal digits, which fits in the 24-byte buffer.
      const auto end = std::to_chars(number, number + sizeof(number), f.number).ptr;
      line_.append(number, end);
    }
  }
  line_ += "}\n";
  WriteLine(stream_.get(), line_);
}

// Opening with "w" empties any existing file.
void Trace::StreamTo(const std::string& path, bool keep_all) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  stream_.reset(file);
  stream_path_ = path;
  keep_all_ = keep_all;
  // setvbuf has to come before the first write on the stream, which is why it follows the open
  // directly.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  // Events already held go to the file first, so it holds the whole trace; unless keep_all is set,
  // only summary events then stay in memory.
  for (const auto& event : events_) WriteLine(file, event.dump() + '\n');
  if (!keep_all_) {
    std::erase_if(events_, [](const Json& event) { return !IsSummaryEvent(event["kind"].get<std::string>(), event); });
  }
}

void Trace::FinishStream() {
  if (stream_ == nullptr) return;
  // The pointer is released before closing so the deleter does not close the file a second time.
  // The error flag is read before fclose, because the FILE cannot be used afterwards.
  std::FILE* file = stream_.release();
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) throw std::runtime_error("cannot write " + stream_path_);
}

bool IsSummaryEvent(const std::string& kind, const Json& fields) {
  static const std::set<std::string> kKinds = {"image_start", "image_return", "console",   "variable_read",
                                               "i2c",         "i2c_bus_request", "pmic_call_start", "pmic_call",
                                               "reset",       "run_end",         "fault"};
  if (kind == "timer") {
    // The summary looks for the tick that stopped the charge timer: a cancel
    // from its notification, or a close.
    const std::string action = fields.value("action", "");
    // {"action":"set","type":"cancel"} counts as a summary event, but a set of any other type does
    // not.
    return action == "close" || (action == "set" && fields.value("type", "") == "cancel");
  }
  return kKinds.count(kind) != 0;
}

std::vector<Json> Trace::OfKind(const std::string& kind) const {
  std::vector<Json> out;
  for (const auto& event : events_) {
    // Returns copies, and only of kept events.
    if (event["kind"] == kind) out.push_back(event);
  }
  return out;
}

std::string Trace::ToJsonLines() const {
  std::string out;
  for (const auto& event : events_) {
    out += event.dump();
    out += '\n';
  }
  return out;
}

std::string GuidToString(const EFI_GUID& guid) {
  char text[40];
  // Data4 is split after its second byte, giving the 8-4-4-4-12 form.
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string StatusName(EFI_STATUS status) {
  // The name table is searched linearly; an unknown status is written as 16 hex digits.
  for (const auto& entry : kEfiStatusNames) {
    if (entry.Status == status) return entry.Name;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(status));
  return text;
}

bool StatusFromName(const std::string& name, EFI_STATUS* status) {
  for (const auto& entry : kEfiStatusNames) {
    // Matching is exact and case-sensitive.
    if (name == entry.Name) {
      *status = entry.Status;
      return true;
    }
  }
  return false;
}

std::string Utf16ToUtf8(const CHAR16* text) {
  std::string out;
  // A null pointer gives an empty string.
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    uint32_t c = *text;
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. Reading text[1] is in bounds, because *text is not the terminator.
    // A lone surrogate falls through and is encoded by itself.
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    // The code point range picks 1 to 4 bytes: 0xE9 becomes C3 A9, since 0xC0|3 = 0xC3 and
    // 0x80|0x29 = 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace vboard
