/*
 * Builds the authority runtime for one match and returns it initialised, or reports a code and a
 * text for the first step that failed. The order of the steps matters: the optional seed comes
 * before the match, then follow the arena, the player-control world, the match, the bots and
 * finally the initialisation. A failure part way destroys the half-built runtime, so the caller
 * never receives one.
 */
#include "qorv_server/rendered_authority/rendered_runtime.h"

#include "qorv_runtime/qorv_runtime.h"

namespace qorv_server::server_runtime {

namespace {

// The client's authority materialises ships as the dedicated server does not.
constexpr std::uint8_t kClientMaterialization = 1;

std::unexpected<RenderedRuntimeError> refused(std::uint32_t code, std::string text) {
  return std::unexpected(RenderedRuntimeError{code, std::move(text)});
}

}  // namespace

// Defined in this file, where qorv_runtime.h is included, so that QorvRuntime is a complete type
// when these members are generated.
RenderedServerRuntime::RenderedServerRuntime() = default;
RenderedServerRuntime::~RenderedServerRuntime() = default;
RenderedServerRuntime::RenderedServerRuntime(RenderedServerRuntime&&) noexcept = default;
RenderedServerRuntime& RenderedServerRuntime::operator=(RenderedServerRuntime&&) noexcept = default;

std::expected<RenderedServerRuntime, RenderedRuntimeError> prepare_rendered_server_runtime(
    qorv_arena_data::PreparedArena arena, std::uint8_t players_per_team, vevo_daza_dove::PreparedShip ship,
    std::optional<std::uint64_t> soak_seed) {
  if (players_per_team < 1 || players_per_team > 12) {
    return refused(26, "runtime roster must contain 1..12 players per team");
  }
  RenderedServerRuntime built;
  built.soak_seed = soak_seed;
  built.runtime = qorv_runtime::QorvRuntime::create_empty_authority(std::move(ship), kClientMaterialization);
  auto& runtime = *built.runtime;
  // The soak's bots play its seed; every other match the arena's own.
  if (soak_seed && !runtime.set_battle_seed_override(*soak_seed)) {
    return refused(0, "runtime seed can only be set before the match starts");
  }
  if (auto r = runtime.replace_arena(std::move(arena)); !r) return refused(0, qorv_runtime::message(r.error()));
  // A control world that was already active is refused too, because its roster may not have the
  // requested size.
  if (auto r = runtime.start_player_control_world(players_per_team);
      !r || *r != qorv_runtime::PlayerControlWorldStart::Started) {
    return refused(27, r ? "authoritative player-control world is already active" : qorv_runtime::message(r.error()));
  }
  // Both teams together: 12 players per team make 24, which fits the byte thanks to the range
  // check at the top.
  if (auto r = runtime.start_power_grid_match(static_cast<std::uint8_t>(2 * players_per_team), 0); !r) {
    return refused(24, qorv_runtime::message(r.error()));
  }
  if (auto r = runtime.start_bot_world(); !r) return refused(25, qorv_runtime::message(r.error()));
  // Only a runtime still in Created is initialised. One that is already Running is accepted as it
  // is, and another phase is refused.
  if (runtime.phase() == qorv_runtime::RuntimePhase::Created) {
    if (auto r = runtime.initialize(); !r) return refused(0, qorv_runtime::message(r.error()));
  } else if (runtime.phase() != qorv_runtime::RuntimePhase::Running) {
    return refused(0, qorv_runtime::message(qorv_runtime::RuntimeError::invalid_lifecycle("initialize", runtime.phase())));
  }
  return built;
}

}  // namespace qorv_server::server_runtime
