#pragma once
// Runs a shell command for tests that drive the real programs.
#include <cstddef>
#include <string>

namespace qorv_testing {

struct CommandOutcome {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // everything written to standard output, byte for byte
};

// Runs `command` through /bin/sh and collects its standard output.
CommandOutcome run_command(const std::string& command);

struct CapturedOutcome {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  int signal = 0;   // the signal that ended it, when it did not exit
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

// Runs `command` through /bin/sh and collects standard output and standard
// error apart. A non-zero `address_space_limit` (bytes) caps the virtual memory
// of the shell and of everything it runs, as `ulimit -v` would.
CapturedOutcome run_captured(const std::string& command, std::size_t address_space_limit = 0);

}  // namespace qorv_testing
