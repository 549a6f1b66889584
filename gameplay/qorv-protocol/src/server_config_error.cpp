/*
 * Maps each ServerConfigError to a fixed text; the views refer to string literals and stay valid
 * for the whole run.
 */
#include "qorv_protocol/server_config_error.h"

namespace qorv_protocol {

std::string_view message(ServerConfigError error) {
  switch (error) {
    case ServerConfigError::TickRate:
      return "server tick rate must be 1..65535";
    case ServerConfigError::SnapshotRate:
      return "server snapshot rate must be 1..65535";
    case ServerConfigError::PlayersPerTeam:
      // The 12 is spelled out, while try_new compares with kMaxPlayersPerTeam, so both must change
      // together.
      return "server roster must contain 1..12 players per team";
    case ServerConfigError::AssignedPlayer:
      return "assigned player must belong to the advertised roster";
    case ServerConfigError::EliminationEventPosition:
      return "elimination event position is invalid";
    case ServerConfigError::MapOffer:
      return "server map offer is invalid";
  }
  return "server map offer is invalid";
}

}  // namespace qorv_protocol
