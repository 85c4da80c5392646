// The vboard command line: files written, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace {

// Runs the built binary through the shell with standard error merged into standard output, and
// returns the exit status, or -1 if the process did not exit normally. Tests that need the two
// streams apart use RunVboardStreams.
int RunVboard(const std::string& args, std::string* output = nullptr) {
  const std::string command = std::string(VBOARD_BINARY) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) text += buffer;
  // pclose gives a wait status, which WIFEXITED and WEXITSTATUS decode.
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a whole file as text. A file that cannot be opened reads as an empty string, because the
// stream insertion copies nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo run must print per-image lines and an outcome, and leave summary.json, trace.jsonl and
// console.txt in the --out folder.
TEST(Runner, DemoWritesTranscriptTraceAndSummary) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("BatteryGate"), std::string::npos);
  EXPECT_NE(output.find("outcome:"), std::string::npos);
  // ChargerSetup's register accesses, told in one line.
  EXPECT_NE(output.find("ChargerSetup: read 2/7 reg 0x4A identity valid = 0x01, reg 0x4B identity code = 0xAD; "
                        "wrote 6/0x34 reg 0x35 charger setting 1 = 0x08, reg 0x33 charger setting 2 = 0xEA"),
            std::string::npos)
      << output;
  // The demo starts at charge 15, below the default limit 20, with a charger present.
  EXPECT_NE(output.find("gate: waited until charged: charge 15 below limit 20 with a charger"), std::string::npos)
      << output;
  const auto summary = nlohmann::json::parse(ReadFile(dir + "/summary.json"));
  EXPECT_EQ(summary["images"].size(), 2u);
  EXPECT_EQ(summary["leaked_allocations"], 0);
  EXPECT_TRUE(summary["outcome"].is_string());
  // The trace is JSON lines: each line must parse on its own and carry t_us and kind.
  std::istringstream trace(ReadFile(dir + "/trace.jsonl"));
  std::string line;
  int lines = 0;
  while (std::getline(trace, line)) {
    const auto event = nlohmann::json::parse(line);
    EXPECT_TRUE(event["t_us"].is_number());
    EXPECT_TRUE(event["kind"].is_string());
    ++lines;
  }
  EXPECT_GT(lines, 3);
  // Only the presence of console.txt is checked, not its content.
  std::ifstream console(dir + "/console.txt");
  EXPECT_TRUE(console.good());
}

// Exit statuses by cause: 2 for a bad scenario or command line, 1 for a file that cannot be read.
TEST(Runner, BadScenarioExitsTwoNamingTheKey) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  // A string where tsc_hz needs a number. The message must name the key by its dotted path.
  std::ofstream(dir + "/bad.json") << R"({"chip": {"tsc_hz": "fast"}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/bad.json --out " + dir, &output), 2);
  EXPECT_NE(output.find("chip.tsc_hz"), std::string::npos) << output;
  // A file that cannot be read is a file error, not a scenario error.
  EXPECT_EQ(RunVboard("run " + dir + "/missing.json", &output), 1);
  EXPECT_NE(output.find("cannot read scenario file"), std::string::npos) << output;
  // A number beyond a double is a scenario error too, not a failure to write.
  std::ofstream(dir + "/huge.json") << R"({"max_sim_seconds": 2e308})";
  EXPECT_EQ(RunVboard("run " + dir + "/huge.json --out " + dir, &output), 2);
  EXPECT_NE(output.find("not valid JSON"), std::string::npos) << output;
  // An unknown command also exits 2, and prints nothing that is checked here.
  EXPECT_EQ(RunVboard("frobnicate", &output), 2);
}

// The exit status reports only whether the run happened: ChargerSetup's EFI_INCOMPATIBLE_VERSION
// still gives 0.
TEST(Runner, ScenarioThatRunsExitsZeroWhateverTheDriversDecided) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  // The revision is given here as a decimal number, while the round-trip test writes it as a hex
  // string.
  std::ofstream(dir + "/old.json") << R"({"images": ["ChargerSetup"], "firmware": {"system_table_revision": 65546}})";
  std::string output;
  EXPECT_EQ(RunVboard("run " + dir + "/old.json --out " + dir, &output), 0) << output;
  EXPECT_NE(output.find("EFI_INCOMPATIBLE_VERSION"), std::string::npos) << output;
}

// A quick scenario from the scenarios/ folder: ChargerSetup alone.
const std::string kQuickScenario = std::string(VBOARD_SCENARIO_DIR) + "/charger_setup_identity_173.json";

// --out names a/b/c under a fresh folder, so three levels of folders must be created before the
// four run files are written.
TEST(Runner, OutCreatesMissingParentFolders) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner") + "/a/b/c";
  std::string output;
  ASSERT_EQ(RunVboard("run " + kQuickScenario + " --out " + dir, &output), 0) << output;
  for (const char* file : {"console.txt", "trace.jsonl", "summary.json", "scenario.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + file)) << file;
  }
}

// Root writes through file modes, so the folders are made unwritable by
// their shape: a parent that is a file, a run file that is a folder.
TEST(Runner, OutThatCannotBeWrittenExitsOneWithAMessage) {
  // plain-file is a regular file, so no folder can be made beneath it. taken/summary.json is made
  // a folder, with another inside it, exactly where the run writes its summary.
  const std::string base = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(base + "/plain-file") << "x";
  std::filesystem::create_directories(base + "/taken/summary.json/inside");
  struct Case {
    std::string out;
    std::string message;
  };
  const Case cases[] = {{base + "/plain-file/out", "cannot create folder " + base + "/plain-file/out"},
                        {base + "/taken", "cannot write " + base + "/taken/summary.json"}};
  for (const Case& c : cases) {
    std::string output;
    // A folder that cannot be created and a file that cannot be written both exit 1.
    EXPECT_EQ(RunVboard("run " + kQuickScenario + " --out " + c.out, &output), 1) << c.out << "\n" << output;
    EXPECT_NE(output.find("vboard run: " + c.message), std::string::npos) << output;
    // A failed write prints no "files:" list of the run's output.
    EXPECT_EQ(output.find("files:"), std::string::npos) << output;
  }
}

// Help goes to standard output with status 0 and an empty standard error, for both the option and
// the command form.
TEST(Runner, HelpPrintsTheUsageOnStandardOutput) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  // Standard output and standard error, each to its own file.
  auto run = [&](const std::string& args) {
    // On POSIX, std::system returns a wait status, decoded as in RunVboard.
    const int status = std::system((std::string(VBOARD_BINARY) + " " + args + " >" + dir + "/out.txt 2>" + dir +
                                    "/err.txt").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const char* help : {"--help", "help"}) {
    EXPECT_EQ(run(help), 0) << help;
    EXPECT_EQ(ReadFile(dir + "/err.txt"), "") << help;
    const std::string usage = ReadFile(dir + "/out.txt");
    EXPECT_NE(usage.find("Usage: vboard [OPTIONS] [SUBCOMMAND]"), std::string::npos) << usage;
    EXPECT_NE(usage.find("report "), std::string::npos) << usage;
    // The usage text includes the table of exit statuses, here its status 3 line.
    EXPECT_NE(usage.find("3  ran, but an expectation of the scenario did not hold"), std::string::npos) << usage;
  }
  // A wrong command line gets one line naming the mistake on standard error, status 2.
  EXPECT_EQ(run("--frobnicate"), 2);
  EXPECT_EQ(ReadFile(dir + "/out.txt"), "");
  // The whole of standard error, exactly: one line naming the option and the closest valid one.
  EXPECT_EQ(ReadFile(dir + "/err.txt"), "vboard: unknown option '--frobnicate' (closest: '--help')\n");
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The trace with the host addresses of the pointer conversions left out:
// they are where this process's allocator put the runtime data.
std::string TraceWithoutHostAddresses(const std::string& dir) {
  std::istringstream in(ReadFile(dir + "/trace.jsonl"));
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    // ordered_json keeps each event's keys in file order, so comparing the dumps also catches a
    // change in key order.
    auto event = nlohmann::ordered_json::parse(line);
    // The comma operator erases both keys in one statement.
    if (event["kind"] == "convert_pointer") event.erase("before"), event.erase("after");
    out += event.dump() + "\n";
  }
  return out;
}

// The demo and its report fill the folder with screens and report files. A plain run into the same
// folder must remove them all but keep files the run did not make.
TEST(Runner, ASecondRunIntoTheSameFolderLeavesNoFileOfTheFirst) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(dir + "/notes.txt") << "mine";
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  ASSERT_EQ(RunVboard("report " + dir, &output), 0) << output;
  // Checked first so that their absence later shows removal, not a run that never made them.
  ASSERT_TRUE(std::filesystem::exists(dir + "/screen-020.png"));
  ASSERT_TRUE(std::filesystem::exists(dir + "/report.html"));
  // No graphics output this time: no screens at all.
  std::ofstream(dir + "/plain.json") << R"({"images": ["ChargerSetup"], "firmware": {"gop": null}})";
  ASSERT_EQ(RunVboard("run " + dir + "/plain.json --out " + dir, &output), 0) << output;
  // The demo's screens and the report files are gone. notes.txt and plain.json, which the runs did
  // not make, remain.
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"console.txt", "notes.txt", "plain.json", "scenario.json",
                                                  "summary.json", "trace.jsonl"}));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir + "/summary.json"))["screens"], 0);
  EXPECT_EQ(ReadFile(dir + "/notes.txt"), "mine");
}

// A run writes the scenario it resolved to scenario.json. Running that file again must reproduce
// both that file byte for byte and the trace without host addresses.
TEST(Runner, ScenarioJsonRunsToTheSameTrace) {
  const std::string first = testing_support::MakeTempDir("vboard-runner");
  const std::string second = testing_support::MakeTempDir("vboard-runner");
  std::ofstream(first + "/mine.json") << R"({"firmware": {"setup": {"bytes": {"455": 30, "456": 1}},
                                                          "platform_info": {"board_type": 1, "board_variant": 0}},
                                             "fuel_gauge": {"soc": 40}, "chip": {"revision": 3}})";
  std::string output;
  ASSERT_EQ(RunVboard("run " + first + "/mine.json --out " + first, &output), 0) << output;
  ASSERT_EQ(RunVboard("run " + first + "/scenario.json --out " + second, &output), 0) << output;
  EXPECT_EQ(ReadFile(second + "/scenario.json"), ReadFile(first + "/scenario.json"));
  const std::string trace = TraceWithoutHostAddresses(first);
  // The trace's message shows that limit byte 455 = 30 and charge 40 took effect, not the defaults
  // 20 and 15.
  EXPECT_NE(trace.find("Limit is 30. Current Battery Charge is 40."), std::string::npos);
  EXPECT_EQ(TraceWithoutHostAddresses(second), trace);
}

// The defaults command prints the full scenario that an empty file resolves to; running either one
// must give the same trace.
TEST(Runner, DefaultsAreTheScenarioOfAnEmptyFile) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string defaults;
  ASSERT_EQ(RunVboard("defaults", &defaults), 0);
  const auto scenario = nlohmann::json::parse(defaults);
  EXPECT_EQ(scenario["firmware"]["setup"]["bytes"]["455"], 20);  // the limit
  EXPECT_EQ(scenario["firmware"]["setup"]["bytes"]["456"], 1);   // the enable
  std::ofstream(dir + "/defaults.json") << defaults;
  std::ofstream(dir + "/empty.json") << "{}";
  std::string output;
  // Separate a and b subfolders, so the two traces are read from different runs.
  ASSERT_EQ(RunVboard("run " + dir + "/defaults.json --out " + dir + "/a", &output), 0) << output;
  ASSERT_EQ(RunVboard("run " + dir + "/empty.json --out " + dir + "/b", &output), 0) << output;
  EXPECT_EQ(TraceWithoutHostAddresses(dir + "/a"), TraceWithoutHostAddresses(dir + "/b"));
}

// show prints the same table TraceTable builds, with the header, for the demo's ChargerSetup.
TEST(Runner, ShowPrintsChargerSetupsAccessesInHex) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  // The kinds list also names i2c_bus_request, yet only the four i2c rows appear: none of
  // ChargerSetup's events is of that kind.
  ASSERT_EQ(RunVboard("show " + dir + " --image ChargerSetup --kinds i2c,i2c_bus_request", &output), 0) << output;
  EXPECT_EQ(output,
            "       t (s) +caller (ms)  caller                 kind             event\n"
            "   30.047305        0.103  ChargerSetup           i2c              2/7 identity: read reg 0x4A identity valid = 0x01\n"
            "   30.047407        0.205  ChargerSetup           i2c              2/7 identity: read reg 0x4B identity code = 0xAD\n"
            "   30.047498        0.296  ChargerSetup           i2c              6/0x34 charger: write reg 0x35 charger setting 1 = 0x08\n"
            "   30.047584        0.382  ChargerSetup           i2c              6/0x34 charger: write reg 0x33 charger setting 2 = 0xEA\n");
  // A time that does not parse is a command-line error, 2. A folder without trace.jsonl is a file
  // error, 1, and the message names that file.
  EXPECT_EQ(RunVboard("show " + dir + " --from later", &output), 2);
  EXPECT_EQ(RunVboard("show " + dir + "/nothing-here", &output), 1);
  EXPECT_NE(output.find("trace.jsonl"), std::string::npos) << output;
}

// report writes report.html beside the run, referring to timeline.png and to the screen frames,
// and quoting the gate's decision.
TEST(Runner, ReportDrawsTheTimelineOfTheDemo) {
  const std::string dir = testing_support::MakeTempDir("vboard-runner");
  std::string output;
  ASSERT_EQ(RunVboard("demo --out " + dir, &output), 0) << output;
  ASSERT_EQ(RunVboard("report " + dir, &output), 0) << output;
  const std::string page = ReadFile(dir + "/report.html");
  EXPECT_NE(page.find("<img id=\"timeline\" src=\"timeline.png\""), std::string::npos);
  EXPECT_NE(page.find("screen-020.png"), std::string::npos);  // the animation's frames
  EXPECT_NE(page.find("waited until charged"), std::string::npos);
  const std::string picture = ReadFile(dir + "/timeline.png");
  // More than 10000 bytes, starting with the eight-byte PNG file signature, so a drawn picture and
  // not an empty file.
  ASSERT_GT(picture.size(), 10000u);
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(RunVboard("report " + dir + "/nothing-here", &output), 1);
}

// Standard output and standard error of one vboard command, each on its own.
struct Streams {
  // -1 unless the process exited normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Each call gets a fresh temporary folder for the two output files, so no call reads another
// call's output.
Streams RunVboardStreams(const std::string& args) {
  const std::string dir = testing_support::MakeTempDir("vboard-streams");
  const int status = std::system((std::string(VBOARD_BINARY) + " " + args + " >" + dir + "/out.txt 2>" + dir +
                                  "/err.txt").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "/out.txt"), ReadFile(dir + "/err.txt")};
}

// Each mistake a user made on the command line: one line on standard error
// naming it (and the closest valid word), nothing on standard output, the
// status of the one rule. Right forms work: --opt=value, and options
// before the positional words.
TEST(CommandLine, EachMistakeGetsOneLineNamingIt) {
  // The quick run's trace gives the callers and kinds that the expected messages for --image and
  // --kinds list.
  const std::string dir = testing_support::MakeTempDir("vboard-cli");
  // ChargerSetup and a PMIC call: the trace's callers and kinds the messages list.
  std::ofstream(dir + "/quick.json") << R"({"images": ["ChargerSetup"], "pmic_calls": ["Initialize"]})";
  std::string output;
  ASSERT_EQ(RunVboard("run " + dir + "/quick.json --out " + dir + "/run", &output), 0) << output;
  const std::string run = dir + "/run";
  struct Case {
    std::string args;
    int status;
    std::string err;  // the whole of standard error; "" for a command that works
  };
  // Options may come before positional words or use the --opt=value form. A case with err "" skips
  // the stream checks, so the test command's status 1 is the only thing checked for it.
  const Case cases[] = {
      {"frobnicate", 2, "vboard: unknown command 'frobnicate' (closest: 'run'); the commands: run, demo, defaults, show, "
                        "report, test\n"},
      {"shwo " + run, 2, "vboard: unknown command 'shwo' (closest: 'show'); the commands: run, demo, defaults, show, "
                         "report, test\n"},
      {"", 2, "vboard: no command given; the commands: run, demo, defaults, show, report, test (vboard --help tells more)\n"},
      {"run x.json --bogus", 2, "vboard run: unknown option '--bogus' (closest: '--out')\n"},
      {"run " + kQuickScenario + " --vdc", 2, "vboard run: unknown option '--vdc' (closest: '--vcd')\n"},
      {"run a.json b.json", 2, "vboard run: unexpected argument 'b.json'\n"},
      {"run", 2, "vboard run: SCENARIO.json is required\n"},
      {"run " + kQuickScenario + " --out", 2, "vboard run: --out: 1 required TEXT missing\n"},
      {"run --out " + dir + "/missing " + dir + "/missing.json", 1,
       "vboard run: cannot read scenario file '" + dir + "/missing.json'\n"},
      {"show " + run + " --kinds=i2c --image=ChargerSetup", 0, ""},
      {"show --kinds i2c " + run, 0, ""},
      {"show " + run + " --from abc", 2, "vboard show: --from 'abc' is not a time: seconds (1.5), or 250ms, 40us, 2s\n"},
      {"show " + run + " --from 5 --to 1", 2, "vboard show: empty time window: --from 5 is after --to 1\n"},
      {"show " + run + " --image Chargersetup", 2,
       "vboard show: --image 'Chargersetup': the trace holds no events of it (closest: 'ChargerSetup'); it holds "
       "ChargerSetup, firmware, pmic_call Initialize\n"},
      {"show " + run + " --kinds i2c,i2cc", 2,
       "vboard show: --kinds 'i2cc': the trace holds no events of that kind (closest: 'i2c'); it holds config_table, "
       "convert_pointer, event_group, i2c, i2c_cmd, image_return, image_start, mmio_write, pmic_call, pmic_call_start, "
       "protocol, run_end, sideband\n"},
      {"show " + dir + "/nothing", 1,
       "vboard show: no run in '" + dir + "/nothing': cannot read " + dir + "/nothing/trace.jsonl: No such file or "
       "directory\n"},
      {"report " + dir + "/nothing", 1,
       "vboard report: no run in '" + dir + "/nothing': cannot read " + dir + "/nothing/trace.jsonl: No such file or "
       "directory\n"},
      {"report " + run + " --html", 2, "vboard report: unknown option '--html' (closest: '--help')\n"},
      {"test " + dir + "/empty-folder-that-is-missing", 1, ""},
      {"defaults extra", 2, "vboard defaults: unexpected argument 'extra'\n"},
  };
  for (const Case& c : cases) {
    const Streams r = RunVboardStreams(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // Only cases with an expected text have both streams compared in full.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args;
      EXPECT_EQ(r.out, "") << c.args;
    }
  }
  // A time window past the run's end is not an error, but says it is empty.
  const Streams late = RunVboardStreams("show " + run + " --from 5 --to 10");
  EXPECT_EQ(late.status, 0);
  EXPECT_NE(late.out.find("(no event from 5 up to 10; the trace ends at 0.0"), std::string::npos) << late.out;
}

TEST(CommandLine, EveryHelpPrintsItsUsageOnStandardOutput) {
  // -h and --help work at the top level and for every command, even after a positional word as in
  // "run x.json -h". Each usage must list the status 3 line.
  const std::pair<const char*, const char*> cases[] = {
      {"-h", "Usage: vboard [OPTIONS] [SUBCOMMAND]"},
      {"--help", "Usage: vboard [OPTIONS] [SUBCOMMAND]"},
      {"run --help", "Usage: vboard run [OPTIONS] SCENARIO.json"},
      {"run x.json -h", "Usage: vboard run [OPTIONS] SCENARIO.json"},
      {"demo --help", "Usage: vboard demo [OPTIONS]"},
      {"defaults -h", "Usage: vboard defaults [OPTIONS]"},
      {"show --help", "Usage: vboard show [OPTIONS] DIR"},
      {"report --help", "Usage: vboard report [OPTIONS] DIR"},
      {"test --help", "Usage: vboard test [OPTIONS] FILE|DIR..."},
  };
  for (const auto& [args, usage] : cases) {
    const Streams r = RunVboardStreams(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_NE(r.out.find(usage), std::string::npos) << args << "\n" << r.out;
    EXPECT_NE(r.out.find("  3  ran, but an expectation of the scenario did not hold"), std::string::npos) << args;
  }
}

// A scenario whose expectation is wrong: the run prints what failed and
// what it saw, and exits 3; `vboard test` counts it failed and the JUnit
// report carries it.
TEST(CommandLine, AWrongExpectationFailsWithItsMessageAndStatus) {
  const std::string dir = testing_support::MakeTempDir("vboard-expect");
  std::filesystem::create_directories(dir + "/suite");
  // holds.json has one expectation, which holds: a ChargerSetup run reaches boot.
  std::ofstream(dir + "/suite/holds.json") << R"({"images": ["ChargerSetup"], "expect": {"outcome": "boot"}})";
  // Charge 60 is at or above the limit 20, so the gate decides "charge sufficient". expect.gate
  // fails while the BatteryGate image status holds: 1 of 2.
  std::ofstream(dir + "/suite/wrong.json")
      << R"({"images": ["BatteryGate"], "pmic_calls": [], "fuel_gauge": {"soc": 60},
            "expect": {"gate": "shutdown", "images": {"BatteryGate": "EFI_SUCCESS"}}})";
  const Streams run = RunVboardStreams("run " + dir + "/suite/wrong.json --out " + dir + "/run");
  // A run whose expectation fails exits 3, and summary.json names the failed key.
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.out.find("  expectations: 1 of 2 failed\n"
                         "    FAILED expect.gate: expected \"shutdown\", saw \"charge sufficient\" (charge 60 at or above limit 20"),
            std::string::npos)
      << run.out;
  const auto summary = nlohmann::json::parse(ReadFile(dir + "/run/summary.json"));
  EXPECT_EQ(summary["expectations"]["failed"][0]["key"], "expect.gate");

  // test runs every scenario in the folder, writes each run under --out in a folder named after
  // the file's stem (runs/wrong), and writes a JUnit report.
  const Streams test = RunVboardStreams("test " + dir + "/suite --junit " + dir + "/report/junit.xml --out " + dir + "/runs");
  EXPECT_EQ(test.status, 3) << test.out << test.err;
  EXPECT_NE(test.out.find("PASS  " + dir + "/suite/holds.json: boot, all 1 expectations held"), std::string::npos)
      << test.out;
  EXPECT_NE(test.out.find("FAIL  " + dir + "/suite/wrong.json: boot, 1 of 2 expectations failed"), std::string::npos)
      << test.out;
  EXPECT_NE(test.out.find("      expect.gate: expected \"shutdown\", saw \"charge sufficient\""), std::string::npos);
  // The total closes the output, alone on its line.
  EXPECT_EQ(test.out.substr(test.out.size() - 20), "\n1 passed, 1 failed\n") << test.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/runs/wrong/summary.json"));
  const std::string junit = ReadFile(dir + "/report/junit.xml");
  EXPECT_NE(junit.find(R"(<testsuites name="vboard test" tests="2" failures="1" errors="0")"), std::string::npos) << junit;
  // The classname joins vboard with the suite folder's name.
  EXPECT_NE(junit.find(R"(<testcase classname="vboard.suite" name="holds.json")"), std::string::npos) << junit;
  // Quotes in the message appear as &quot; in the XML.
  EXPECT_NE(junit.find(R"(<failure type="expectation" message="boot, 1 of 2 expectations failed">expect.gate: expected &quot;shutdown&quot;)"),
            std::string::npos)
      << junit;

  // A scenario that cannot be used is an error of its own, status 2, and the others still run.
  std::ofstream(dir + "/suite/broken.json") << R"({"expect": {"outcom": "boot"}})";
  const Streams broken = RunVboardStreams("test " + dir + "/suite --out " + dir + "/runs");
  // Status 2 even though wrong.json's expectation also fails, so a scenario error outweighs a
  // failed expectation.
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.out.find("ERROR " + dir + "/suite/broken.json: scenario key 'expect.outcom': unknown key"),
            std::string::npos)
      << broken.out;
  // The broken scenario is counted among the failed, next to wrong.json.
  EXPECT_NE(broken.out.find("\n1 passed, 2 failed\n"), std::string::npos) << broken.out;
}

}  // namespace
