#pragma once
// The authoritative runtime the client's in-process authority owns: the
// arena activated, the player-control world, the match of twice the players
// per team, the bots, and the phase Running; no catch-up clamp on its
// accumulator. It travels with the full-match performance record that the
// authority creates in full-match mode and the client's full-match report
// reads.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_server::server_runtime {

// Four counters of one projectile pool over the match: rounds in flight
// now, the most in flight at once, the pool's size, and the releases it
// refused because it was full.
struct FullMatchProjectilePool {
  std::uint64_t active = 0;
  std::uint64_t peak = 0;
  std::uint64_t capacity = 0;
  std::uint64_t refused = 0;
  bool operator==(const FullMatchProjectilePool&) const = default;
};

// The authority's side of the full-match performance report: the match it
// follows and its combat counters, each counted over the match epoch from
// the runtime's combat census (docs/rendered-authority.md, "Full-match
// record"). Every value starts at 0; the record is complete for an epoch
// once it names the arena.
struct FullMatchPerformanceRecord {
  std::uint64_t match_epoch = 0;
  std::string arena;
  std::uint64_t tick = 0;
  std::uint32_t tick_rate = 0;
  std::uint64_t duration_ticks = 0;
  bool terminal = false;
  std::uint8_t winner = 0;          // 0 team A, 1 team B, 2 neutral
  std::uint8_t victory_reason = 0;  // 0 hangar capture, 1 timeout, 2 none
  std::int64_t team_a_score_milli = 0;
  std::int64_t team_b_score_milli = 0;
  std::uint64_t observed_fixed_steps = 0;
  std::uint8_t roster_ships = 0;
  std::uint8_t bot_ships = 0;
  std::uint8_t active_ships = 0;
  std::uint64_t peak_projectiles = 0;
  std::uint64_t plasma_launches = 0;
  std::uint64_t plasma_impacts = 0;
  std::uint64_t shield_impacts = 0;
  std::uint64_t hull_impacts = 0;
  std::uint64_t metal_impacts = 0;
  std::uint64_t rocket_launches = 0;
  std::uint64_t rocket_detonations = 0;
  std::uint64_t flare_launches = 0;
  std::uint64_t deaths = 0;
  std::uint64_t respawns = 0;
  std::uint64_t missed_plasma_impacts = 0;
  std::array<FullMatchProjectilePool, 3> pools{};  // plasma, rockets, flares
  bool operator==(const FullMatchPerformanceRecord&) const = default;
};

// The authority's runtime and what travels with it.
struct RenderedServerRuntime {
  RenderedServerRuntime();
  ~RenderedServerRuntime();
  RenderedServerRuntime(RenderedServerRuntime&&) noexcept;
  RenderedServerRuntime& operator=(RenderedServerRuntime&&) noexcept;

  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<FullMatchPerformanceRecord> full_match_performance;  // absent until full-match mode creates it
  std::optional<std::uint64_t> soak_seed;                            // present only in the power-grid AI soak
};

// With a full-match record and a match: the record's match epoch, arena,
// tick (the runtime's fixed ticks, 60 a second), the match's duration in
// fixed ticks, outcome (winner 0 team A, 1 team B, 2 none; reason 0 hangar
// capture, 1 timeout, 2 not ended), team scores, and the ship, combat and
// pool counters of the runtime's combat census for this epoch (all 0 until
// the census has observed a tick of it; the pools' sizes are always given). Allocates nothing once the record
// names its arena.
void refresh_full_match_record(RenderedServerRuntime& runtime);

// Appends the record's ship, combat and pool counters as the full-match
// line carries them: " observedFixedSteps=<n> rosterShips=<n> botShips=<n>
// activeShips=<n> peakProjectiles=<n> plasmaLaunches=<n> plasmaImpacts=<n>
// shieldImpacts=<n> hullImpacts=<n> metalImpacts=<n> rocketLaunches=<n>
// rocketDetonations=<n> flareLaunches=<n> deaths=<n> respawns=<n>
// missedPlasmaImpacts=<n> poolPlasma=<a/b/c/d> poolRockets=<...>
// poolFlares=<...>" (each pool active/peak/capacity/refused). Allocates
// nothing when `out` has room.
void append_full_match_counters(std::string& out, const FullMatchPerformanceRecord& record);

// Why the runtime could not be prepared: the step's code (26 players per
// team, 27 player-control world, 24 match start, 25 bot world, 0 the arena or
// the lifecycle) and the refusing step's text.
struct RenderedRuntimeError {
  std::uint32_t code = 0;
  std::string text;
};

// Players per team 1..12, then the arena, the control world, the match of 2 x
// players per team ships (sides not swapped) and the bots, in that order, on
// a fresh runtime that holds `ship`; the soak seed, when given, seeds the
// bots. The phase then becomes Running. Everything built is dropped on a
// failure; nothing is logged.
std::expected<RenderedServerRuntime, RenderedRuntimeError> prepare_rendered_server_runtime(
    qorv_arena_data::PreparedArena arena, std::uint8_t players_per_team, vevo_daza_dove::PreparedShip ship,
    std::optional<std::uint64_t> soak_seed);

}  // namespace qorv_server::server_runtime
