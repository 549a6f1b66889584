#pragma once
// Skelvarn under a copy of the shipped private-LAN configuration, and
// lan-probe or community-stand-in against it: the copy lives in the test's
// scratch home, names the shipped maps by their absolute directory, listens
// on a free loopback port (the public port with it) and takes no part in
// LAN discovery, so that it needs no fixed port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "server_process.h"

namespace qorv_community_testing {

using Edits = std::vector<std::pair<std::string, std::string>>;

inline const std::string kSource = QORV_SOURCE_DIR;
inline const std::string kReady = "[headless] ready. type 'help' for commands.\n";
inline const std::string kShippedConfiguration = kSource + "/assets/community/private-lan.community-server.json";
inline const std::string kInvitedConfiguration = kSource + "/assets/community/invited-alpha.community-server.json";
inline const std::string kRiftMap = kSource + "/assets/maps/rift-crucible.runtime-arena.json";
inline const std::string kRiftGameplay = "5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d";

// `text` with every `from` replaced by `to`.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

inline bool has_line(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// One map of a configuration's "maps", as written.
struct ConfiguredMap {
  std::string id;
  std::string file;
  std::string arena_id;
  std::string gameplay;
  std::string artifact;
};

// The maps a configuration file lists, in its order.
inline std::vector<ConfiguredMap> configured_maps(const std::string& configuration) {
  const std::string text = qorv_testing::read_text(configuration);
  const std::regex map(
      "\\{\\s*\"id\": \"([^\"]+)\",\\s*\"file\": \"([^\"]+)\",\\s*\"arenaId\": \"([^\"]+)\",\\s*"
      "\"gameplaySha256\": \"([0-9a-f]{64})\",\\s*\"artifactSha256\": \"([0-9a-f]{64})\"\\s*\\}");
  std::vector<ConfiguredMap> maps;
  for (std::sregex_iterator it(text.begin(), text.end(), map), end; it != end; ++it) {
    maps.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4], (*it)[5]});
  }
  return maps;
}

// The whole "rotation" member of a configuration's text, as written.
inline std::string rotation_member(const std::string& text) {
  std::smatch rotation;
  if (!std::regex_search(text, rotation, std::regex("\"rotation\": \\[[^\\]]*\\]"))) {
    throw std::runtime_error("the configuration has no rotation");
  }
  return rotation[0];
}

// The profile key of the shipped ship: the manifest's artifact id.
inline std::string profile_key() {
  const std::string manifest = qorv_testing::read_text(kSource + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch match;
  if (!std::regex_search(manifest, match, std::regex("\"artifactID\": \"([0-9a-f]{24})\""))) return "";
  return match[1];
}

// The configuration fingerprint community-config computes for `path`.
inline std::string configuration_fingerprint(const std::string& path) {
  const auto r = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/community-config config " + path);
  std::smatch match;
  if (!std::regex_search(r.out, match, std::regex("^ok fingerprint=([0-9a-f]{64}) shipped=yes\n$"))) return r.out + r.err;
  return match[1];
}

// community-stand-in (docs/community-stand-in.md) for the server of
// `configuration`, sending clients to 127.0.0.1:`port`, with the server's
// join-ticket key in lower-case hex as `key_hex`, then `more` (its links and
// faults); on a free port of its own.
inline std::unique_ptr<qorv_testing::ChildProcess> start_stand_in(const std::string& configuration,
                                                                  std::uint16_t port, const std::string& key_hex,
                                                                  const std::vector<std::string>& more) {
  const std::string variable = "STAND_IN_TICKET_KEY";
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/community-stand-in", "--port", "0", "--key-env", variable,
                       "--server", configuration, "--server-endpoint", "127.0.0.1:" + std::to_string(port)};
  options.arguments.insert(options.arguments.end(), more.begin(), more.end());
  options.environment = {{variable, key_hex}};
  return std::make_unique<qorv_testing::ChildProcess>(options);
}

// The origin a started stand-in prints first, waited for up to 20 s; empty
// when it printed none.
inline std::string stand_in_origin(qorv_testing::ChildProcess& stand_in) {
  if (!stand_in.wait_for_output("\n", std::chrono::seconds(20))) return "";
  std::smatch listening;
  const std::string out = stand_in.output();
  if (!std::regex_search(out, listening, std::regex("^listening origin=(http://127\\.0\\.0\\.1:\\d+)\n"))) return "";
  return listening[1];
}

class CommunityServer : public ::testing::Test {
 protected:
  // The shipped configuration (or `source`) with `edits` made first, then
  // listening on this test's port with its maps found from anywhere;
  // written as <name> in the scratch home.
  std::string shipped_copy(const Edits& edits = {}, const std::string& name = "community-server.json",
                           const std::string& source = kShippedConfiguration) {
    std::string text = qorv_testing::read_text(source);
    for (const auto& [from, to] : edits) text = replace_all(text, from, to);
    text = replace_all(text, "\"contentRoot\": \"../maps\"", "\"contentRoot\": \"" + kSource + "/assets/maps\"");
    text = replace_all(text, "\"udpPort\": 47070", "\"udpPort\": " + std::to_string(port_));
    text = replace_all(text, "\"publicPort\": 47070", "\"publicPort\": " + std::to_string(port_));
    text = replace_all(text, "\"lanDiscovery\": true", "\"lanDiscovery\": false");
    const std::string path = home_ / name;
    qorv_testing::write_text(path, text);
    return path;
  }

  // The shipped configuration (or `source`, with `more` edits) with a
  // second map after the shipped ones and a rotation of the shipped initial
  // map, rift-crucible, then it, whatever rotation the source lists: `id`
  // (also its arena id) read from "<id>.runtime-arena.json" of the server's
  // tests/data/maps with its two digests. Every map is copied into the
  // scratch home's "maps", the configuration's content root.
  std::string shipped_copy_with_second_map(const std::string& id, const std::string& gameplay,
                                           const std::string& artifact, const Edits& more = {},
                                           const std::string& source = kShippedConfiguration) {
    const std::string file = id + ".runtime-arena.json";
    copy_shipped_maps(source);
    std::filesystem::copy_file(kSource + "/products/qorv-server/tests/data/maps/" + file, home_.path() / "maps" / file);
    const std::string map = "      {\n        \"id\": \"" + id + "\",\n        \"file\": \"" + file +
                            "\",\n        \"arenaId\": \"" + id + "\",\n        \"gameplaySha256\": \"" + gameplay +
                            "\",\n        \"artifactSha256\": \"" + artifact + "\"\n      }\n";
    Edits edits = {{"\"contentRoot\": \"../maps\"", "\"contentRoot\": \"maps\""},
                   {"      }\n    ],", "      },\n" + map + "    ],"},
                   {rotation_member(qorv_testing::read_text(source)),
                    "\"rotation\": [\"rift-crucible\", \"" + id + "\"]"}};
    edits.insert(edits.end(), more.begin(), more.end());
    return shipped_copy(edits, "community-server.json", source);
  }

  // Every map `configuration` names, copied from assets/maps into the
  // scratch home's "maps".
  void copy_shipped_maps(const std::string& configuration = kShippedConfiguration) {
    std::filesystem::create_directories(home_.path() / "maps");
    for (const ConfiguredMap& map : configured_maps(configuration)) {
      std::filesystem::copy_file(kSource + "/assets/maps/" + map.file, home_.path() / "maps" / map.file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  std::unique_ptr<qorv_testing::ChildProcess> start(
      std::vector<std::string> arguments,
      std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
    return qorv_headless_testing::start_server(
        qorv_headless_testing::ServerOptions{.arguments = std::move(arguments), .environment = std::move(environment)},
        home_);
  }

  // lan-probe with `arguments` after its command and this test's server;
  // a join flies the shipped ship over `map`.
  std::unique_ptr<qorv_testing::ChildProcess> probe(const std::string& command, std::vector<std::string> arguments = {},
                                                    const std::string& map = kRiftMap) {
    qorv_testing::ProcessOptions options;
    options.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", command, "127.0.0.1", std::to_string(port_)};
    if (command == "join") options.arguments.insert(options.arguments.end(), {"--map", map, "--profile-key", key_});
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return std::make_unique<qorv_testing::ChildProcess>(options);
  }

  qorv_testing::ScratchDirectory home_;
  std::uint16_t port_ = qorv_testing::LoopbackSocket().port();
  std::string key_ = profile_key();
};

}  // namespace qorv_community_testing
