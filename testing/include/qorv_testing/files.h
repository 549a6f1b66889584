#pragma once
// Small file helpers for tests and tools.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qorv_testing {

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// Every regular file below `dir`, sorted by path (empty when `dir` is absent).
std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir);

}  // namespace qorv_testing
