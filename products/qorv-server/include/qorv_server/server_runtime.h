#pragma once
// Preparing the authoritative runtime of a server start: a fresh runtime with
// the initial ship and the acceptance scenario, and, when the server has an
// arena, the match on it with its players, fleet and bots.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_server/acceptance_scenarios.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/match_runtime.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_server::server_runtime {

enum class RuntimePreparationErrorKind : std::uint8_t {
  InputsDisagree,       // a configuration without maps or with a local arena, or maps without one (40)
  InitialArenaMissing,  // the initial map's arena slot is empty (41)
  ArenaRefused,         // the runtime refused the arena, or was not in its created phase (43)
  MatchStart,           // the power-grid match could not start (44)
  PlayersPerTeam,       // players per team outside 1..12 (48)
  PlayerControl,        // the player-control world could not start (49)
  BotWorld,             // the bot world could not start (50)
};

struct RuntimePreparationError {
  RuntimePreparationErrorKind kind = RuntimePreparationErrorKind::InputsDisagree;
  std::string text;  // the refusing operation's text; empty for the first two kinds and 48

  // The start-up code: 40, 41, 43, 44, 48, 49 or 50.
  std::uint32_t code() const;
};

// On `runtime` (in its created phase): players per team 1..12, the arena, the
// player-control world, the match of 2 x players-per-team ships (sides not
// swapped) and the bot world, in that order; the first refusal is returned.
std::expected<void, RuntimePreparationError> prepare_match(MatchRuntime& runtime, qorv_arena_data::PreparedArena arena,
                                                           std::uint8_t players_per_team);

// A runtime from `factory` with `ship` and `scenario` installed; with a
// configuration, the match on the arena taken out of the maps' initial slot
// at the configuration's players per team; without one, the match on the
// local arena (when given) at 12 players per team for the power-grid AI
// soak, else at `players_per_team`. The runtime then moves from created to
// running.
std::expected<std::unique_ptr<MatchRuntime>, RuntimePreparationError> prepare_server_runtime(
    MatchRuntimeFactory& factory,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig* configuration,
    community_maps::VerifiedCommunityServerMaps* maps, std::optional<qorv_arena_data::PreparedArena> local_arena,
    vevo_daza_dove::PreparedShip ship, std::optional<acceptance_scenarios::PowerGridAiScenario> scenario,
    std::uint8_t players_per_team);

}  // namespace qorv_server::server_runtime
