// The trace streamed to its file as the run goes: every event in the file,
// only the summary's events in memory, the same summary either way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scenario_files.h"
#include "vboard/run/session.h"
#include "vboard/trace/trace.h"
#include "tests/support/temp_dir.h"

namespace {

using vboard::Json;

std::vector<Json> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<Json> events;
  std::string line;
  while (std::getline(in, line)) events.push_back(Json::parse(line));
  return events;
}

TEST(TraceStream, EveryEventGoesToTheFileAndOnlyTheSummarysStayInMemory) {
  const std::string dir = testing_support::MakeTempDir("vboard-trace-stream");
  double now = 0;
  vboard::Trace trace([&] { return now; });
  trace.Emit("sideband", {{"register", 1}});  // before the stream: written when it starts
  trace.StreamTo(dir + "/trace.jsonl");
  now = 2;
  trace.Emit("console", {{"text", "hello"}});
  trace.Emit("mmio_write", {{"address", 5}});
  trace.Emit("timer", {{"action", "notify"}});
  trace.Emit("timer", {{"action", "close"}});
  trace.FinishStream();

  const std::vector<Json> written = ReadLines(dir + "/trace.jsonl");
  std::vector<std::string> kinds;
  for (const auto& e : written) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"sideband", "console", "mmio_write", "timer", "timer"}));
  EXPECT_EQ(written[1]["t_us"], 2);
  ASSERT_EQ(trace.Events().size(), 2u);
  EXPECT_EQ(trace.Events()[0]["kind"], "console");
  EXPECT_EQ(trace.Events()[1]["action"], "close");
  EXPECT_EQ(trace.EmittedCount(), 5u);
}

TEST(TraceStream, AFileThatCannotBeOpenedIsAnError) {
  const std::string dir = testing_support::MakeTempDir("vboard-trace-stream");
  std::filesystem::create_directory(dir + "/taken.jsonl");
  vboard::Trace trace([] { return 0.0; });
  EXPECT_THROW(trace.StreamTo(dir + "/taken.jsonl"), std::runtime_error);
  EXPECT_THROW(trace.StreamTo(dir + "/no/such/folder/trace.jsonl"), std::runtime_error);
}

// The summary reads only what the stream keeps: a run that keeps every
// event and one that keeps the digest say the same, and write the same trace.
TEST(TraceStream, StreamedRunGivesTheSameSummaryAndTraceAsAKeptOne) {
  for (const char* name : {"demo", "fuel_gauge_failing", "no_charger", "charger_setup_identity_invalid"}) {
    SCOPED_TRACE(name);
    const vboard::Scenario scenario = testing_support::LoadScenario(name);
    const std::string streamed_dir = testing_support::MakeTempDir("vboard-trace-stream");
    const std::string kept_dir = testing_support::MakeTempDir("vboard-trace-stream");
    std::vector<Json> kept;
    const vboard::RunResult streamed = vboard::RunScenarioToDirectory(scenario, streamed_dir);
    const vboard::RunResult full = vboard::RunScenarioToDirectory(scenario, kept_dir, &kept);
    EXPECT_EQ(streamed.Summary().dump(), full.Summary().dump());
    const std::vector<Json> written = ReadLines(streamed_dir + "/trace.jsonl");
    ASSERT_EQ(written.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      // Host addresses of pointer conversions differ between runs.
      if (kept[i]["kind"] == "convert_pointer") continue;
      ASSERT_EQ(written[i].dump(), kept[i].dump()) << i;
    }
  }
}

}  // namespace
