#pragma once
// Running the built wire-codec program from the tests: its input given as a
// file on standard input, its lines of output, and hex back to bytes.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/process.h"
#include "veva_varu/hex.h"

namespace wire_codec_test {

inline const std::string kToken = "0123456789abcdef0123456789abcdef";

// Runs wire-codec with `arguments` and `input` on standard input.
inline qorv_testing::CapturedOutcome wire_codec(const std::string& arguments, const std::string& input) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("wire-codec-input-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << input;
  auto outcome =
      qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/wire-codec " + arguments + " < " + file.string());
  fs::remove(file);
  return outcome;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& hex) { return *veva_varu::hex::decode_lower(hex); }

}  // namespace wire_codec_test
