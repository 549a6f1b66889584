#pragma once
// Runs a shell command for tests that drive the real programs.
#include <string>

namespace qorv_testing {

struct CommandOutcome {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // everything written to standard output, byte for byte
};

// Runs `command` through /bin/sh and collects its standard output.
CommandOutcome run_command(const std::string& command);

}  // namespace qorv_testing
