/*
 * Takes a script as text or as a file, runs the built program on it and captures the outcome. The
 * remaining helpers work on the captured text, narrowing it from lines to fields to numbers.
 */
#pragma once
// Runs the real world-probe program on a script, over the checkout's assets,
// and reads its output lines.
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace world_probe_testing {

inline const std::string kTool = std::string(QORV_BIN_DIR) + "/world-probe";
inline const std::filesystem::path kData = std::filesystem::path(QORV_SOURCE_DIR) / "tools/world-probe/tests/data";
inline const std::string kAssets = std::string(QORV_SOURCE_DIR) + "/assets";

inline qorv_testing::CapturedOutcome run_file(const std::filesystem::path& path) {
  return qorv_testing::run_captured(kTool + " --assets " + kAssets + " " + path.string());
}

inline qorv_testing::CapturedOutcome run(const std::string& script) {
  qorv_testing::ScratchDirectory dir;
  const std::filesystem::path path = dir.path() / "probe.txt";
  // The unnamed stream closes at the end of this statement, so the script is fully written before
  // the program opens it. The scratch directory lives until the run has returned.
  std::ofstream(path) << script;
  return run_file(path);
}

inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// The value of ` key=` in `line`, up to the next space.
inline std::string field(const std::string& line, const std::string& key) {
  // The leading space and the equals sign keep a key from matching the tail of a longer one.
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  // In "frame view=4" the match is at 5, so the value starts at 5 + 4 + 2 = 11. For the last field
  // the search finds no space, and substr stops at the line's end.
  return line.substr(start, line.find(' ', start) - start);
}

using V3 = std::array<double, 3>;

// "X,Y,Z" as three numbers.
inline V3 triple(const std::string& text) {
  V3 out{};
  std::istringstream in(text);
  char comma = 0;
  in >> out[0] >> comma >> out[1] >> comma >> out[2];
  return out;
}

inline std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

}  // namespace world_probe_testing
