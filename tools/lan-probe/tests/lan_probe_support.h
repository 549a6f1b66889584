#pragma once
// What the lan-probe tests share: the real Skelvarn listening on loopback at
// a free port, and lan-probe started against it with the shipped arena and
// the shipped ship's profile key.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace lan_probe_testing {

inline const std::string kMap = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
inline const std::string kLanProbe = std::string(QORV_BIN_DIR) + "/lan-probe";

// The profile key of the shipped ship: the manifest's artifact id.
inline std::string profile_key() {
  const std::string manifest =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch match;
  if (!std::regex_search(manifest, match, std::regex("\"artifactID\": \"([0-9a-f]{24})\""))) return "";
  return match[1];
}

// A port no socket holds right now.
inline std::uint16_t free_port() {
  qorv_testing::LoopbackSocket socket;
  return socket.port();
}

// The closing counts of a join run ("received world=<n> ..."), by name.
inline std::map<std::string, double> received(const std::string& out) {
  std::map<std::string, double> counts;
  std::smatch line;
  if (!std::regex_search(out, line, std::regex("\nreceived ([^\n]*)\n"))) return counts;
  const std::string fields = line[1];
  const std::regex pair("(\\w+)=([0-9.]+)");
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), pair); it != std::sregex_iterator(); ++it) {
    counts[(*it)[1]] = std::stod((*it)[2]);
  }
  return counts;
}

inline std::size_t occurrences(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

class LanProbe : public ::testing::Test {
 protected:
  // Skelvarn listening on 127.0.0.1 at a free port, ready.
  std::unique_ptr<qorv_testing::ChildProcess> listen(std::vector<std::string> extra = {}) {
    port_ = free_port();
    std::vector<std::string> arguments = {"--listen", "127.0.0.1", std::to_string(port_)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto server = qorv_headless_testing::start_server(qorv_headless_testing::ServerOptions{.arguments = arguments}, home_);
    EXPECT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n")) << server->error();
    return server;
  }

  // lan-probe with `arguments` after its command, host and port; a join
  // carries the shipped arena and profile key.
  std::unique_ptr<qorv_testing::ChildProcess> probe(const std::string& command, std::vector<std::string> arguments = {},
                                                    std::uint16_t port = 0) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kLanProbe, command, "127.0.0.1", std::to_string(port != 0 ? port : port_)};
    if (command == "join") {
      options.arguments.insert(options.arguments.end(), {"--map", kMap, "--profile-key", key_});
    }
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return std::make_unique<qorv_testing::ChildProcess>(options);
  }

  static bool has_line(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
  }

  qorv_testing::ScratchDirectory home_;
  std::uint16_t port_ = 0;
  std::string key_ = profile_key();
};

}  // namespace lan_probe_testing
