/*
 * Runs each scenario file named on the test command line, or found in a named folder, and prints
 * one PASS, FAIL or ERROR line per file, the failed expectations under it, and a total.
 * ScenarioFiles expands the paths, RunFolder gives each file its own output folder under --out,
 * and RunCase loads and runs one file, turning any exception into that file's verdict so the later
 * files still run. The collected CaseResults then feed the optional JUnit XML report and the exit
 * status, where a scenario error outranks a file error, which outranks a failed expectation.
 */
#include "tools/vboard_test_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "tools/vboard_exit_status.h"
#include "vboard/scenario/scenario.h"
#include "vboard/run/session.h"

namespace vboard_cli {
namespace test_command {

namespace fs = std::filesystem;

// The order matters: RunTests indexes its PASS/FAIL/ERROR words by the numeric value of a Verdict.
enum class Verdict { kPassed, kFailed, kScenarioError, kFileError };

// One scenario file's outcome, kept for both the printed line and the JUnit test case.
struct CaseResult {
  std::string path;
  std::string name;  // the file's name
  std::string suite;  // the folder's name
  Verdict verdict = Verdict::kPassed;
  std::string message;             // one line
  std::vector<std::string> lines;  // the failed expectations
  std::string summary;             // the run's printed summary
  double seconds = 0;
};

// The files to run, in the order given; a folder's *.json files sorted by name.
std::vector<std::string> ScenarioFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code error;
    // Anything that is not a directory, including a path that does not exist, is passed through as
    // a file; the error_code keeps the check from throwing, and RunCase reports an unreadable file
    // as that case's error.
    if (!fs::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // Only the folder's own entries are listed, not its subfolders; sorting them gives a fixed run
    // order whatever order the filesystem returns.
    for (const auto& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file() && entry.path().extension() == ".json") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    // invalid_argument reaches main's handler for that type, so an empty folder ends the command
    // with exit status 2 before any scenario runs.
    if (found.empty()) throw std::invalid_argument("no scenario file (*.json) in '" + path + "'");
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

CaseResult RunCase(const std::string& path, const std::string& out_dir) {
  CaseResult c;
  c.path = path;
  c.name = fs::path(path).filename().string();
  c.suite = fs::path(path).parent_path().filename().string();
  // A bare file name such as "a.json" has an empty parent path, so it is grouped under
  // "scenarios".
  if (c.suite.empty()) c.suite = "scenarios";
  const auto started = std::chrono::steady_clock::now();
  // Both loading and running sit inside the try, so a bad file becomes a scenario or file verdict
  // for this case only.
  try {
    const vboard::Scenario scenario = vboard::LoadScenarioFile(path);
    const vboard::RunResult result = vboard::RunScenarioToDirectory(scenario, out_dir);
    c.summary = result.HumanSummary();
    const std::string outcome = vboard::OutcomeName(result.outcome);
    if (result.expectation_failures.empty()) {
      c.message = outcome + ", " +
                  (result.expectations_checked == 0 ? std::string("no expectations")
                                                    : "all " + std::to_string(result.expectations_checked) +
                                                          " expectations held");
    } else {
      c.verdict = Verdict::kFailed;
      c.message = outcome + ", " + std::to_string(result.expectation_failures.size()) + " of " +
                  std::to_string(result.expectations_checked) + " expectations failed";
      for (const auto& f : result.expectation_failures) c.lines.push_back(f.Text());
    }
  } catch (const vboard::ScenarioError& e) {
    c.verdict = Verdict::kScenarioError;
    c.message = e.what();
  } catch (const std::exception& e) {
    c.verdict = Verdict::kFileError;
    c.message = e.what();
  }
  // The time is measured on every path, so a case that threw still reports how long it took.
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return c;
}

// Escapes text for XML attributes and element bodies; the apostrophe is left as is because every
// attribute written here is in double quotes.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 holds no control characters but tab and line ends.
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t') out += ch;
    }
  }
  return out;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", s);
  return text;
}

void WriteJunit(const std::string& path, const std::vector<CaseResult>& cases) {
  // Scenario and file errors both count as JUnit errors; only failed expectations count as
  // failures.
  size_t failures = 0, errors = 0;
  double total = 0;
  for (const auto& c : cases) {
    failures += c.verdict == Verdict::kFailed;
    errors += c.verdict == Verdict::kScenarioError || c.verdict == Verdict::kFileError;
    total += c.seconds;
  }
  // The same counts go on both the testsuites element and its single testsuite.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\" time=\"" + Seconds(total) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vboard test\"" + counts + ">\n" +
                    "  <testsuite name=\"vboard scenarios\"" + counts + ">\n";
  for (const auto& c : cases) {
    xml += "    <testcase classname=\"vboard." + Xml(c.suite) + "\" name=\"" + Xml(c.name) + "\" file=\"" +
           Xml(c.path) + "\" time=\"" + Seconds(c.seconds) + "\">\n";
    if (c.verdict == Verdict::kFailed) {
      std::string body;
      for (const auto& line : c.lines) body += line + "\n";
      xml += "      <failure type=\"expectation\" message=\"" + Xml(c.message) + "\">" + Xml(body) + "</failure>\n";
    } else if (c.verdict != Verdict::kPassed) {
      const char* type = c.verdict == Verdict::kScenarioError ? "scenario" : "file";
      xml += "      <error type=\"" + std::string(type) + "\" message=\"" + Xml(c.message) + "\"/>\n";
    }
    if (!c.summary.empty()) xml += "      <system-out>" + Xml(c.summary) + "</system-out>\n";
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  std::error_code error;
  // A failure to create the folder is not reported here; the stream check after the write catches
  // a report that could not be written.
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path(), error);
  std::ofstream file(path);
  file << xml;
  file.close();
  // Checked after close(), so a failure while flushing the text is also caught; the runtime_error
  // reaches main as exit status 1.
  if (!file) throw std::runtime_error("cannot write JUnit report " + path);
}

// The run folder of each file: its name without .json, numbered when two files share it.
std::string RunFolder(const std::string& out, const std::string& path, std::set<std::string>& taken) {
  const std::string stem = fs::path(path).stem().string();
  std::string name = stem;
  for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
  return out + "/" + name;
}

}  // namespace test_command

// Every file runs, even after a failure, and its line is printed as soon as it ends; the JUnit
// report is written only once every file has run.
int RunTests(const TestArgs& args) {
  using namespace test_command;
  const std::vector<std::string> files = ScenarioFiles(args.paths);
  std::vector<CaseResult> cases;
  std::set<std::string> taken;
  size_t passed = 0;
  for (const std::string& file : files) {
    CaseResult c = RunCase(file, RunFolder(args.out, file, taken));
    // "PASS " carries a trailing space so it is as wide as FAIL and ERROR and the paths line up.
    static constexpr const char* kWords[] = {"PASS ", "FAIL ", "ERROR", "ERROR"};
    std::printf("%s %s: %s (%.1f s)\n", kWords[static_cast<int>(c.verdict)], c.path.c_str(), c.message.c_str(),
                c.seconds);
    for (const auto& line : c.lines) std::printf("      %s\n", line.c_str());
    // Flushed after each case so the lines show while a long sweep of scenarios is still running,
    // even when stdout is a pipe.
    std::fflush(stdout);
    passed += c.verdict == Verdict::kPassed;
    cases.push_back(std::move(c));
  }
  if (!args.junit.empty()) {
    WriteJunit(args.junit, cases);
    std::printf("JUnit report: %s\n", args.junit.c_str());
  }
  std::printf("%zu passed, %zu failed\n", passed, cases.size() - passed);
  const auto any = [&cases](Verdict v) {
    return std::any_of(cases.begin(), cases.end(), [v](const CaseResult& c) { return c.verdict == v; });
  };
  // One status for the whole command, checked in this order: with one file error and one failed
  // expectation it returns 1, and a scenario error anywhere gives 2.
  if (any(Verdict::kScenarioError)) return kExitUsage;
  if (any(Verdict::kFileError)) return kExitFile;
  if (any(Verdict::kFailed)) return kExitExpectationFailed;
  return kExitRan;
}

}  // namespace vboard_cli
