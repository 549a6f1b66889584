/*
 * Starts a private copy of the program on a script, waits for it to end and returns its exit
 * status and both output streams, which the tests then filter by line prefix.
 */
#include "script_runs.h"

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace present_script_tests {
namespace {

// The program runs as a copy, away from the packaged layout staged beside
// the programs in build/bin.
const std::string& program() {
  // Made on the first call and shared by later runs; being static, the copy outlives each child
  // that is started from it.
  static const qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "present-script");
  static const std::string path = copy.path();
  return path;
}

}  // namespace

Finished run_script(const std::filesystem::path& script, const Environment& environment) {
  qorv_testing::ProcessOptions options;
  options.arguments = {program(), script.string()};
  options.directory = QORV_BUILD_DIR;
  qorv_testing::use_test_window(options, 320, 180);
  // The caller's variables are appended after the window settings.
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : qorv_testing::ChildProcess::lines(text)) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

}  // namespace present_script_tests
