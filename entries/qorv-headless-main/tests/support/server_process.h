#pragma once
// Starting Skelvarn (or the stub server) as a process for a test: the home
// directory in a scratch directory, no inherited "QORV_" variable, and the
// checkout root as the working directory unless a test chooses another; and
// reading its lines.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

extern char** environ;

namespace qorv_headless_testing {

struct ServerOptions {
  std::string program = SKELVARN_PATH;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::string directory = QORV_SOURCE_DIR;
  bool terminal = false;
  bool close_output = false;
};

inline std::unique_ptr<qorv_testing::ChildProcess> start_server(const ServerOptions& server,
                                                                const qorv_testing::ScratchDirectory& home) {
  qorv_testing::ProcessOptions options;
  options.arguments = server.arguments;
  options.arguments.insert(options.arguments.begin(), server.program);
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QORV_", 5) == 0) {
      options.environment.emplace_back(std::string(*e, std::strchr(*e, '=') - *e), std::nullopt);
    }
  }
  options.environment.emplace_back("HOME", home.path().string());
  options.environment.emplace_back("HEADLESS_STUB_BEHAVIOUR", std::nullopt);
  for (const auto& change : server.environment) options.environment.push_back(change);
  options.directory = server.directory;
  options.terminal = server.terminal;
  options.close_output = server.close_output;
  return std::make_unique<qorv_testing::ChildProcess>(options);
}

// Where `needle` first appears in `text` at or after `from`, or npos.
inline std::size_t find_from(const std::string& text, const std::string& needle, std::size_t from = 0) {
  return text.find(needle, from);
}

// The number after " `key`=" in the last line of `out` that starts with
// `tag` (a server's "[server-network-v1] phase=final ", say), or none.
inline std::optional<std::uint64_t> field_of(const std::string& out, const std::string& tag, const std::string& key) {
  const std::size_t line = out.rfind(tag);
  if (line == std::string::npos) return std::nullopt;
  const std::size_t end = out.find('\n', line);
  const std::string text = out.substr(line, end == std::string::npos ? std::string::npos : end - line);
  const std::size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at + key.size() + 2));
}

}  // namespace qorv_headless_testing
