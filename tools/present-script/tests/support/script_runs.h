#pragma once
// What the present-script tests share: a run of a copy of the real program
// on a script, in build/ (the runtime asset root), at 320 x 180 and the low
// tier under the test's virtual X server, and the lines it printed.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace present_script_tests {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs present-script on `script` to its end with `environment` added.
Finished run_script(const std::filesystem::path& script, const Environment& environment = {});

// The lines of `text` that start with `prefix`, in order.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix);

}  // namespace present_script_tests
