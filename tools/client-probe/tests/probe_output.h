#pragma once
// Reading client-probe's output lines in its tests.
#include <regex>
#include <string>
#include <vector>

#include "qorv_testing/process.h"

namespace client_probe_test {

// The lines of `text` that begin with `prefix`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : qorv_testing::ChildProcess::lines(text)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The value of `key=` in a probe line.
inline std::string field(const std::string& line, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("(^| )" + key + "=([^ ]*)"))) return "";
  return match[2];
}

}  // namespace client_probe_test
