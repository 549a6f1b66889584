#pragma once
// The records of the community server configuration document: the top level
// and its sections, each holding exactly its keys in document order. Decoding
// (codec.h) fills them; nothing changes them afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_community_contract/server_config/safety.h"

namespace qorv_community_contract::server_config {

// The deployment environment; "invited-alpha" is the official lane's.
enum class CommunityEnvironment : std::uint8_t { PrivateLan, InvitedAlpha };
// How seats are filled: a joining person takes over a bot's seat.
enum class CommunityJoinPolicy : std::uint8_t { ReplaceBot };
// Whether the UDP endpoint is exposed publicly.
enum class CommunityUdpExposure : std::uint8_t { NonPublic, Public };

// The document texts: "private-lan", "invited-alpha"; "replace-bot";
// "non-public", "public".
std::string_view text(CommunityEnvironment value);
std::string_view text(CommunityJoinPolicy value);
std::string_view text(CommunityUdpExposure value);

// "identity": who the instance is.
struct CommunityIdentity {
  std::string instance_id;
  CommunityEnvironment environment = CommunityEnvironment::PrivateLan;
  std::string display_name;  // the name the server presents itself under

  bool operator==(const CommunityIdentity&) const = default;
};

// One element of "gameplay"."maps".
struct CommunityMap {
  std::string id;               // what "rotation" and "initialMapId" name
  std::string file;             // package file name under "contentRoot"
  std::string arena_id;         // the arena inside the package
  std::string gameplay_sha256;  // lower-case hex of the arena's gameplay content
  std::string artifact_sha256;  // lower-case hex of the package file

  bool operator==(const CommunityMap&) const = default;
};

// "gameplay": ruleset, content root, maps and rotation.
struct CommunityGameplay {
  bool ranked = false;
  std::string ruleset_id;
  std::string ruleset_version;
  std::string ruleset_sha256;
  std::string content_root;  // directory of the map packages
  // Document order as read; sorted by id (byte order) once decoded.
  std::vector<CommunityMap> maps;
  std::vector<std::string> rotation;  // map ids in play order
  std::string initial_map_id;

  bool operator==(const CommunityGameplay&) const = default;
};

// "roster": seats (two teams) and how they are filled.
struct CommunityRoster {
  std::uint8_t players_per_team = 0;
  bool bot_fill = false;
  CommunityJoinPolicy join_policy = CommunityJoinPolicy::ReplaceBot;
  std::uint8_t max_human_sessions = 0;

  bool operator==(const CommunityRoster&) const = default;
};

// "network": endpoint and protocol identity.
struct CommunityNetwork {
  std::string bind_address;  // local address of the UDP socket
  std::uint16_t udp_port = 0;
  std::string public_host;  // where clients reach the server
  std::uint16_t public_port = 0;
  CommunityUdpExposure udp_exposure = CommunityUdpExposure::NonPublic;
  std::uint32_t protocol_version = 0;
  std::string build_id;
  std::uint32_t tick_rate = 0;      // simulation rate announced to clients
  std::uint32_t snapshot_rate = 0;  // snapshot rate announced to clients
  bool lan_discovery = false;

  bool operator==(const CommunityNetwork&) const = default;
};

// "lifecycle": lobby and intermission lengths.
struct CommunityLifecycle {
  std::uint32_t lobby_seconds = 0;
  std::uint32_t intermission_seconds = 0;

  bool operator==(const CommunityLifecycle&) const = default;
};

// "storage": state and log directories.
struct CommunityStorage {
  std::string state_root;
  std::string log_root;
  std::uint16_t log_retention_days = 0;

  bool operator==(const CommunityStorage&) const = default;
};

// "results": battle-result outbox and season.
struct CommunityResults {
  std::string outbox_path;
  std::string season_id;  // written into battle results

  bool operator==(const CommunityResults&) const = default;
};

// The whole document, fields in document order.
struct CommunityServerConfigDocument {
  std::uint32_t schema_version = 0;  // 1 once decoded
  std::string revision_id;
  std::string administrator_reason;
  CommunityIdentity identity;
  CommunityGameplay gameplay;
  CommunityRoster roster;
  CommunityNetwork network;
  CommunityLifecycle lifecycle;
  CommunityStorage storage;
  CommunityResults results;
  CommunitySafety safety;

  bool operator==(const CommunityServerConfigDocument&) const = default;
};

}  // namespace qorv_community_contract::server_config
