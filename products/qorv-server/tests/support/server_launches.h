#pragma once
// Launch records and content as the server's native host hands them over:
// the record of each mode, the shipped ship manifest and the default arena.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qorv_server/launch.h"

namespace server_test {

// The host's launch fields with owned texts (client host, client name,
// listen address, server name, pilot seed, pilot policy, pilot start id,
// lobby scenario, players per team).
struct LaunchFields {
  qorv_server::launch::HeadlessLaunchMode mode = qorv_server::launch::HeadlessLaunchMode::Offline;
  std::uint32_t flags = qorv_server::launch::flags::kTransportExplicit;
  std::uint16_t client_port = 0;
  std::uint16_t listen_port = 0;
  std::array<std::string, 9> texts{};
};

// `--offline`.
LaunchFields offline_launch();
// `--listen ADDRESS:PORT` with a server name and players per team.
LaunchFields listen_launch(std::uint8_t players_per_team = 6);
// `--client HOST:PORT`.
LaunchFields client_launch();
// `--discover`.
LaunchFields discover_launch();
// `--validate-config` and `--package-config`.
LaunchFields validate_only_launch();
LaunchFields package_launch();
// `--config`: the unsealed configuration lane.
LaunchFields configured_launch();

// The encoded record; throws when the encoder refuses the fields.
std::vector<std::uint8_t> launch_record(const LaunchFields& fields);
std::string launch_text(const LaunchFields& fields);

// Files of the repository.
std::string source_path(const std::string& relative);
std::string source_text(const std::string& relative);
inline const std::string kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";
inline const std::string kShippedManifest = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";

}  // namespace server_test
