#include "qorv_testing/process.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace qorv_testing {

CommandOutcome run_command(const std::string& command) {
  CommandOutcome result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace qorv_testing
