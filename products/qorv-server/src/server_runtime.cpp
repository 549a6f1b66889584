/*
 * Builds a match runtime and returns it initialized, taking its arena either from a community
 * server configuration with verified maps or from an optional local arena. The runtime is created
 * and given its scenario first, then prepare_match installs the arena and starts the worlds, and
 * initialization comes last. The first failing step ends the work, and the partly prepared runtime
 * is destroyed along with its unique_ptr. Failures travel as a kind with optional text, which
 * code() reduces to a fixed number.
 */
#include "qorv_server/server_runtime.h"

#include "qorv_protocol/server_config.h"

namespace qorv_server::server_runtime {

using Kind = RuntimePreparationErrorKind;

std::uint32_t RuntimePreparationError::code() const {
  switch (kind) {
    case Kind::InputsDisagree:
      return 40;
    case Kind::InitialArenaMissing:
      return 41;
    case Kind::ArenaRefused:
      return 43;
    case Kind::MatchStart:
      return 44;
    case Kind::PlayersPerTeam:
      return 48;
    case Kind::PlayerControl:
      return 49;
    case Kind::BotWorld:
      return 50;
  }
  return 40;
}

namespace {

std::unexpected<RuntimePreparationError> refused(Kind kind, std::string text = {}) {
  return std::unexpected(RuntimePreparationError{kind, std::move(text)});
}

}  // namespace

std::expected<void, RuntimePreparationError> prepare_match(MatchRuntime& runtime, qorv_arena_data::PreparedArena arena,
                                                           std::uint8_t players_per_team) {
  // The range check comes first so that a bad team size is refused before the runtime is touched.
  if (players_per_team < 1 || players_per_team > qorv_protocol::kMaxPlayersPerTeam) {
    return refused(Kind::PlayersPerTeam);
  }
  if (auto r = runtime.replace_arena(std::move(arena)); !r) return refused(Kind::ArenaRefused, std::move(r.error()));
  if (auto r = runtime.start_player_control_world(players_per_team); !r) {
    return refused(Kind::PlayerControl, std::move(r.error()));
  }
  // Doubles the team size to cover both sides, so 3 players per team start the match with 6 ships.
  const auto ships = static_cast<std::uint8_t>(2 * players_per_team);
  if (auto r = runtime.start_power_grid_match(ships, 0); !r) return refused(Kind::MatchStart, std::move(r.error()));
  if (auto r = runtime.start_bot_world(); !r) return refused(Kind::BotWorld, std::move(r.error()));
  return {};
}

std::expected<std::unique_ptr<MatchRuntime>, RuntimePreparationError> prepare_server_runtime(
    MatchRuntimeFactory& factory,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig* configuration,
    community_maps::VerifiedCommunityServerMaps* maps, std::optional<qorv_arena_data::PreparedArena> local_arena,
    vevo_daza_dove::PreparedShip ship, std::optional<acceptance_scenarios::PowerGridAiScenario> scenario,
    std::uint8_t players_per_team) {
  std::unique_ptr<MatchRuntime> runtime = factory.create(std::move(ship));
  const bool soak = scenario.has_value();
  runtime->install_acceptance_scenario(scenario);

  if (configuration != nullptr) {
    // A configuration must come with maps and without a local arena; the branch below likewise
    // refuses maps that arrive without a configuration.
    if (maps == nullptr || local_arena) return refused(Kind::InputsDisagree);
    auto arena = community_maps::take_arena(*maps, maps->initial);
    if (!arena) return refused(Kind::InitialArenaMissing);
    if (auto r = prepare_match(*runtime, std::move(*arena), configuration->document.roster.players_per_team); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else {
    if (maps != nullptr) return refused(Kind::InputsDisagree);
    if (local_arena) {
      // An acceptance scenario overrides the requested team size with the protocol maximum. With
      // no local arena, prepare_match is skipped and the runtime goes straight to initialization.
      const std::uint8_t per_team = soak ? qorv_protocol::kMaxPlayersPerTeam : players_per_team;
      if (auto r = prepare_match(*runtime, std::move(*local_arena), per_team); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }

  if (runtime->phase() != qorv_runtime::RuntimePhase::Created) {
    return refused(Kind::ArenaRefused,
                   "cannot initialize while runtime is " + std::string(qorv_runtime::debug_string(runtime->phase())));
  }
  // An initialization failure shares the ArenaRefused kind, so code 43 alone does not tell the two
  // apart; the text does.
  if (auto r = runtime->initialize(); !r) return refused(Kind::ArenaRefused, std::move(r.error()));
  return runtime;
}

}  // namespace qorv_server::server_runtime
