// vboard: boots the driver images on the virtual board a scenario describes,
// and shows what a run did. The command line is read by CLI11; every
// mistake gets one line on standard error that names it, and the exit
// statuses of tools/vboard_exit_status.h.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/demo_scenario.h"
#include "tools/vboard_exit_status.h"
#include "tools/vboard_test_command.h"
#include "vboard/base/closest_word.h"
#include "vboard/executor/image_executor.h"
#include "vboard/scenario/scenario_json.h"
#include "vboard/run/session.h"
#include "vboard/trace/trace_table.h"

namespace {

using namespace vboard_cli;

// A mistake on the command line, told in one line: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder that cannot be read or written: exit status 1.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shared by run and demo. efi records whether --efi was given at all, since efi_dir stays empty
// both when it is missing and when it is given bare.
struct BootArgs {
  std::string scenario;
  std::string out;
  bool vcd = false;
  CLI::Option* efi = nullptr;  // --efi [EFIDIR]
  std::string efi_dir;
};

// `--efi [EFIDIR]`: every image from its .efi file on the emulated processor.
void AddEfiOption(CLI::App* command, BootArgs* args) {
  // expected(0, 1) lets --efi stand alone or take one folder; Boot tells the two apart by count()
  // and an empty efi_dir.
  args->efi = command->add_option("--efi", args->efi_dir,
                                  "run every image from its .efi file in EFIDIR on the emulated processor "
                                  "(default: the build's efi/ folder)")
                  ->expected(0, 1);
}

struct ShowArgs {
  std::string dir;
  std::string image;
  std::vector<std::string> kinds;
  std::string from;
  std::string to;
};

// Prints the title, runs the scenario into args.out, and lists the files the run wrote; the exit
// status is 3 when any expectation failed and 0 otherwise.
int Boot(const std::string& title, const vboard::Scenario& scenario, const BootArgs& args) {
  std::printf("vboard %s\n", title.c_str());
  vboard::RunFileOptions files;
  files.waveforms = args.vcd;
  // count() > 0 means --efi was on the command line; given with no folder it falls back to
  // DefaultEfiDir.
  if (args.efi != nullptr && args.efi->count() > 0) {
    files.efi_dir = args.efi_dir.empty() ? vboard::DefaultEfiDir() : args.efi_dir;
  }
  const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, args.out, nullptr, files);
  std::printf("%s", result.HumanSummary().c_str());
  std::printf("  files: %s/console.txt, trace.jsonl, summary.json, scenario.json", args.out.c_str());
  if (result.screens_written != 0) std::printf(", screen-final.png and %zu screen PNGs", result.screens_written);
  for (const auto& name : result.waveform_files) std::printf(", %s", name.c_str());
  std::printf("\n");
  return result.expectation_failures.empty() ? kExitRan : kExitExpectationFailed;
}

// The run's folder must hold the file: a missing folder is a file that cannot be read.
std::string RunFile(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  // errno comes from access(), so the message names why the file cannot be read, e.g. no such file
  // when the folder itself is missing.
  if (access(path.c_str(), R_OK) != 0) {
    throw FileError("no run in '" + dir + "': cannot read " + path + ": " + std::strerror(errno));
  }
  return path;
}

// An empty value means the option was not given, which yields no bound rather than zero seconds.
std::optional<double> TimeOption(const std::string& option, const std::string& value) {
  if (value.empty()) return std::nullopt;
  double seconds = 0;
  if (!vboard::ParseSeconds(value, &seconds)) {
    throw UsageError(option + " '" + value + "' is not a time: seconds (1.5), or 250ms, 40us, 2s");
  }
  return seconds;
}

// An --image or --kinds value the trace does not hold: the error lists what it holds.
void CheckShownWords(const ShowArgs& args, const std::string& trace) {
  // With no --image and no --kinds the trace is not scanned here at all.
  if (args.image.empty() && args.kinds.empty()) return;
  const vboard::TraceOverview overview = vboard::ReadTraceOverview(trace);
  // The overview's sets are copied into vectors because ClosestWord and JoinWords take word lists.
  const std::vector<std::string> callers(overview.callers.begin(), overview.callers.end());
  const std::vector<std::string> kinds(overview.kinds.begin(), overview.kinds.end());
  if (!args.image.empty()) {
    bool held = false;
    // The match goes through CallerMatches rather than plain equality, and every caller is tried
    // before the image is called absent.
    for (const auto& caller : callers) held |= vboard::CallerMatches(caller, args.image);
    if (!held) {
      throw UsageError("--image '" + args.image + "': the trace holds no events of it (closest: '" +
                       vboard::ClosestWord(args.image, callers) + "'); it holds " + vboard::JoinWords(callers));
    }
  }
  for (const auto& kind : args.kinds) {
    if (!overview.kinds.count(kind)) {
      throw UsageError("--kinds '" + kind + "': the trace holds no events of that kind (closest: '" +
                       vboard::ClosestWord(kind, kinds) + "'); it holds " + vboard::JoinWords(kinds));
    }
  }
}

int Show(const ShowArgs& args) {
  vboard::ShowOptions options;
  options.from_s = TimeOption("--from", args.from);
  options.to_s = TimeOption("--to", args.to);
  // Checked before the run folder is opened, so a reversed window is a usage error (status 2) even
  // when DIR does not exist.
  if (options.from_s && options.to_s && *options.from_s > *options.to_s) {
    throw UsageError("empty time window: --from " + args.from + " is after --to " + args.to);
  }
  // A missing or unreadable trace throws FileError, which main turns into status 1.
  const std::string trace = RunFile(args.dir, "trace.jsonl");
  CheckShownWords(args, trace);
  if (!args.image.empty()) options.image = args.image;
  options.kinds = args.kinds;
  vboard::TraceTablePrinter printer(options, [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  vboard::ForEachTraceEvent(trace, [&printer](const vboard::Json& event) { printer.Add(event); });
  printer.Finish();
  // Printed only when a time window was given and no row fell in it; last_t_us is in microseconds,
  // so 2500000 prints as 2.500000 s.
  if (printer.shown() == 0 && (options.from_s || options.to_s)) {
    std::string window = args.image.empty() ? "(no event" : "(no event of " + args.image;
    if (!args.from.empty()) window += " from " + args.from;
    if (!args.to.empty()) window += " up to " + args.to;
    std::printf("%s; the trace ends at %.6f s)\n", window.c_str(), printer.last_t_us() / 1e6);
  }
  return kExitRan;
}

// The report is drawn by a Python script beside this program, with the
// system's Python and its matplotlib package (scripts/deps.sh installs them).
int Report(const std::string& dir) {
  // Both files are checked first, so a missing run is a file error here rather than a failure
  // inside the script.
  RunFile(dir, "trace.jsonl");
  RunFile(dir, "summary.json");
  const std::string script = vboard::DefaultImageDir() + "/vboard_report.py";
  // /usr/bin/python3 is used when it is executable; otherwise execlp looks python3 up on PATH.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // exec replaces this process, so anything still in stdout's buffer would be lost without this
  // flush.
  std::fflush(stdout);
  // execlp returns only when it failed, so reaching the next line always means the script could
  // not be started.
  execlp(python, python, script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
  throw FileError("cannot run python3 " + script + ": " + std::strerror(errno));
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The predicate accepts everything, so every registered subcommand is listed, not only the ones
  // chosen on this command line.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    // CLI11 gives names without dashes; they are put back so the closest-word hint reads as the
    // user would type it.
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// "vboard run" for the subcommand the words name, else "vboard".
std::string CommandTitle(const CLI::App& app, int argc, char** argv) {
  const std::vector<std::string> names = SubcommandNames(app);
  for (int i = 1; i < argc; ++i) {
    for (const auto& name : names) {
      if (name == argv[i]) return "vboard " + name;
    }
  }
  return "vboard";
}

// Words a command did not take: the first is named, with the closest valid one.
void CheckLeftOver(const CLI::App& app, const CLI::App* command) {
  // Words CLI11 kept aside because allow_extras is set on every command; without it CLI11 would
  // reject them with its own message and no hint.
  const std::vector<std::string> left = command != nullptr ? command->remaining() : app.remaining();
  if (left.empty()) return;
  const std::string& word = left.front();
  const CLI::App& where = command != nullptr ? *command : app;
  // A lone "-" is not treated as an option; it falls through to the unknown-command or
  // unexpected-argument message.
  if (word.size() > 1 && word[0] == '-') {
    // "--outdir=x" is compared as "--outdir", so the hint points at the option name, not at its
    // value.
    const std::string bare = word.substr(0, word.find('='));
    throw UsageError("unknown option '" + bare + "' (closest: '" + vboard::ClosestWord(bare, OptionNames(where)) + "')");
  }
  // With no command chosen, a leftover plain word is taken as a mistyped command name.
  if (command == nullptr) {
    const std::vector<std::string> names = SubcommandNames(app);
    throw UsageError("unknown command '" + word + "' (closest: '" + vboard::ClosestWord(word, names) +
                     "'); the commands: " + vboard::JoinWords(names));
  }
  throw UsageError("unexpected argument '" + word + "'");
}

// The message goes to stderr as "title: message", and the status is returned for main to return.
int Fail(const std::string& title, const std::string& message, int status) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Boots the driver images on the virtual board a scenario describes, and shows what a run did.",
               "vboard"};
  // kExitStatusText goes on the top-level help here and on each command's help in the loop below.
  app.footer(kExitStatusText);
  app.allow_extras();

  // Aggregate order follows BootArgs: scenario, out, vcd, efi, efi_dir; "vboard-out" is the
  // default --out shown in the help.
  BootArgs run_args{"", "vboard-out", false, nullptr, ""};
  CLI::App* run = app.add_subcommand("run", "boot a scenario; its files go into --out");
  run->add_option("SCENARIO.json", run_args.scenario, "the scenario file")->required();
  run->add_option("--out", run_args.out, "folder for the run's files (made if missing)")->capture_default_str();
  run->add_flag("--vcd", run_args.vcd, "also DIR/i2c-<n>.vcd: each I2C wire as a waveform");
  AddEfiOption(run, &run_args);

  BootArgs demo_args{"", "vboard-demo", false, nullptr, ""};
  CLI::App* demo = app.add_subcommand("demo", "boot the built-in demo scenario (scenarios/demo.json)");
  demo->add_option("--out", demo_args.out, "folder for the run's files (made if missing)")->capture_default_str();
  demo->add_flag("--vcd", demo_args.vcd, "also DIR/i2c-<n>.vcd: each I2C wire as a waveform");
  AddEfiOption(demo, &demo_args);

  CLI::App* defaults = app.add_subcommand("defaults", "print the default scenario with every key");

  ShowArgs show_args;
  CLI::App* show = app.add_subcommand("show", "print a run's trace as a table");
  show->add_option("DIR", show_args.dir, "the run's folder")->required();
  show->add_option("--image", show_args.image, "only this caller's events: BatteryGate, ChargerSetup, firmware, pmic_call");
  show->add_option("--kinds", show_args.kinds, "only these kinds, e.g. i2c,sideband")->delimiter(',');
  show->add_option("--from", show_args.from, "from this time: seconds, or 250ms, 40us (since the --image's start)");
  show->add_option("--to", show_args.to, "up to this time");

  std::string report_dir;
  CLI::App* report = app.add_subcommand("report", "write DIR/report.html and DIR/timeline.png, the run's timeline");
  report->add_option("DIR", report_dir, "the run's folder")->required();

  TestArgs test_args;
  CLI::App* test = app.add_subcommand("test", "run scenarios and check their expectations; one line each and a total");
  test->add_option("FILE|DIR", test_args.paths, "scenario files, and folders whose *.json files run")->required();
  test->add_option("--junit", test_args.junit, "also write a JUnit XML report, one test case per scenario file");
  test->add_option("--out", test_args.out, "each run's files go into OUT/<name>")->capture_default_str();

  for (CLI::App* command : {run, demo, defaults, show, report, test}) {
    command->footer(kExitStatusText);
    command->allow_extras();
  }

  std::string title = "vboard";
  try {
    // "vboard help" as "vboard --help".
    if (argc == 2 && std::strcmp(argv[1], "help") == 0) throw CLI::CallForHelp();
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::fputs(app.help().c_str(), stdout);
      return kExitRan;
    } catch (const CLI::ParseError& e) {
      // Parse errors become a UsageError, so they get the same one-line "title: message" form and
      // status 2 as every other command-line mistake.
      throw UsageError(e.what());
    }
    // Only the first chosen subcommand is used.
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App* command = chosen.empty() ? nullptr : chosen.front();
    title = command != nullptr ? "vboard " + command->get_name() : "vboard";
    // Leftover words are checked before the missing-command case, so "vboard rnu" names the
    // unknown command and its closest match rather than just saying no command was given.
    CheckLeftOver(app, command);
    if (command == nullptr) {
      throw UsageError("no command given; the commands: " + vboard::JoinWords(SubcommandNames(app)) +
                       " (vboard --help tells more)");
    }
    // For run, the scenario path is the title Boot prints. A ScenarioError from loading becomes
    // status 2; any other exception, such as an unreadable file, becomes status 1.
    if (command == run) return Boot(run_args.scenario, vboard::LoadScenarioFile(run_args.scenario), run_args);
    if (command == demo) return Boot("demo", vboard::ParseScenarioText(kDemoScenario), demo_args);
    if (command == defaults) {
      std::printf("%s\n", vboard::ScenarioToJson(vboard::Scenario{}).dump(2).c_str());
      return kExitRan;
    }
    if (command == show) return Show(show_args);
    if (command == test) return RunTests(test_args);
    // Every other command has been tested above, so report is the only one left.
    return Report(report_dir);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitRan;
  } catch (const UsageError& e) {
    // The title is still "vboard" only when parsing failed before a command was known, so it is
    // recovered from the raw arguments.
    if (title == "vboard") title = CommandTitle(app, argc, argv);
    return Fail(title, e.what(), kExitUsage);
  } catch (const vboard::ScenarioError& e) {
    return Fail(title, e.what(), kExitUsage);
  } catch (const std::invalid_argument& e) {
    return Fail(title, e.what(), kExitUsage);
  } catch (const std::exception& e) {
    return Fail(title, e.what(), kExitFile);
  }
}
