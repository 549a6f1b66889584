#pragma once
// Small file helpers for tests and tools.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorv_testing {

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// Every regular file below `dir`, sorted by path (empty when `dir` is absent).
std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir);

// The user and group id that make_directory_as_another_user acts as (the
// system's "nobody").
inline constexpr unsigned kAnotherUser = 65534;
// Whether this process may act as another user: it runs as root.
bool can_act_as_another_user();
// Makes the directory `dir` (mode 0755) and writes `files` (name, text) in
// it as another user: a forked child that drops to kAnotherUser does it.
// `dir`'s parent is opened to everyone first (mode 01777, as /tmp is).
// Empty when done, else what failed.
std::string make_directory_as_another_user(const std::filesystem::path& dir,
                                           const std::vector<std::pair<std::string, std::string>>& files = {});

}  // namespace qorv_testing
