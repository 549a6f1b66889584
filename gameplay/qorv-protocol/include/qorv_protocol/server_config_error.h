#pragma once
// Why a server configuration (or the map offer inside it) is not valid.
#include <cstdint>
#include <string_view>

namespace qorv_protocol {

// The refusals of ServerConfig::try_new, in the order it checks them.
// MapOffer is also MapOffer::try_new's one refusal.
enum class ServerConfigError : std::uint8_t {
  TickRate,
  SnapshotRate,
  PlayersPerTeam,
  AssignedPlayer,
  EliminationEventPosition,
  MapOffer,
};

// "server tick rate must be 1..65535", "server snapshot rate must be
// 1..65535", "server roster must contain 1..12 players per team", "assigned
// player must belong to the advertised roster", "elimination event position
// is invalid", "server map offer is invalid".
std::string_view message(ServerConfigError error);

}  // namespace qorv_protocol
