// The exit statuses of every vboard command, one rule for all of them. The
// usage text, the README and docs/vboard.md give the same table.
#pragma once

namespace vboard_cli {

enum ExitStatus : int {
  kExitRan = 0,                // ran, and every expectation held
  kExitFile = 1,               // a file or folder could not be read or written
  kExitUsage = 2,              // a wrong command line, or a scenario that cannot be used
  kExitExpectationFailed = 3,  // ran, but an expectation of the scenario did not hold
};

inline constexpr const char* kExitStatusText =
    "Exit status (every command):\n"
    "  0  ran, and every expectation of the scenario held\n"
    "  1  a file or folder could not be read or written\n"
    "  2  a wrong command line, or a scenario that cannot be used\n"
    "  3  ran, but an expectation of the scenario did not hold\n";

}  // namespace vboard_cli
