// `vboard test FILE|DIR...`: runs scenarios one after the other, checks
// each one's expectations, prints a line per scenario and a total, and
// writes a JUnit XML report (one test case per scenario file) when asked.
#pragma once

#include <string>
#include <vector>

namespace vboard_cli {

struct TestArgs {
  std::vector<std::string> paths;  // scenario files, and folders whose *.json files run
  std::string junit;               // "": no report
  std::string out = "vboard-test";  // each run's files go into OUT/<file name without .json>
};

// The exit status (tools/vboard_exit_status.h): 2 when a scenario could not
// be used or none was found, else 1 when a file could not be read or
// written, else 3 when an expectation failed, else 0.
int RunTests(const TestArgs& args);

}  // namespace vboard_cli
