// The population a listening server publishes: counted from its lane.
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/community_security.h"
#include "qorv_server/population_snapshot.h"
#include "qorv_server/server_application.h"

namespace qorv_server {

// Reads the lane's counts as 64-bit values and narrows them only after the range checks, so a
// reading is either complete and consistent or absent. An empty result stands both for having no
// server lane and for counts that cannot be published; the caller cannot tell which.
std::optional<population::Population> ServerApplication::headless_population_snapshot() const {
  // Only a server lane counts sessions: the official lane its session
  // table (established sessions, reconnect leases), the trusted-LAN lane its
  // seated players.
  if (!runtime || runtime->authority() == nullptr) return std::nullopt;
  std::uint64_t active = 0;
  std::uint64_t reconnectable = 0;
  std::uint64_t capacity = 0;
  if (runs_official_lane()) {
    const auto& sessions = security->official()->sessions;
    active = sessions.active_count();
    reconnectable = sessions.reconnectable_count();
    // Two teams: five players per team give a capacity of 10.
    capacity = 2u * static_cast<std::uint64_t>(admission->players_per_team);
  } else if (trusted_lan) {
    active = trusted_lan->human_count();
    reconnectable = trusted_lan->reconnect_leases.size();
    capacity = 2u * static_cast<std::uint64_t>(trusted_lan->configuration.players_per_team);
  } else {
    return std::nullopt;
  }
  const std::string_view worker_id =
      configuration ? std::string_view(configuration->document.identity.instance_id) : population::kLocalWorkerId;
  if (active > 255 || reconnectable > 255 || !population::valid_worker_id(worker_id)) return std::nullopt;
  // Both counts are at most 255 by now, so their sum cannot overflow. Reconnectable sessions need
  // room beside the active ones.
  if (capacity == 0 || capacity > static_cast<std::uint64_t>(population::kMaxPlayers) ||
      capacity < active + reconnectable) {
    return std::nullopt;
  }
  population::Population reading;
  reading.worker_id = worker_id;
  reading.active_human_sessions = static_cast<std::int32_t>(active);
  reading.reconnectable_human_sessions = static_cast<std::int32_t>(reconnectable);
  reading.maximum_players = static_cast<std::int32_t>(capacity);
  // Only active sessions are subtracted: with a capacity of 10, 3 active and 2 reconnectable, this
  // gives 7, not 5.
  reading.bot_slots = reading.maximum_players - reading.active_human_sessions;
  return reading;
}

}  // namespace qorv_server
