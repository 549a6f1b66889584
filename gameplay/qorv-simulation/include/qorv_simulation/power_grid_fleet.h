#pragma once
// PowerGridFleet: the ships of the match as the rules see them (identity,
// team, whether in play, planar position, energy and ordnance cells, respawn
// countdown) and the two weapon transactions that span ticks: a reserved
// guided-rocket launch and an active decoy flare. All timers run against the
// fleet's own clock, advanced once per strategic tick by the match. Energy is
// in milli-units, times in strategic ticks. Single-threaded, owned by the match.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/guided_payload.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/planar_position.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

// A ship's registration order in the fleet, 0..23; never changes.
using ActorHandle = std::uint8_t;

// The most ships a fleet can hold.
inline constexpr std::size_t kMaxFleetCapacity = 24;
inline constexpr std::size_t kOrdnanceCells = 3;

enum class Registration : std::uint8_t { Added = 0, Refreshed = 1 };

// A reserved guided launch; ticks are fleet clock values.
struct GuidedLaunchTransaction {
  std::uint64_t sequence = 0;
  GuidedPayload payload = GuidedPayload::Kinetic;
  std::uint8_t cell_index = 0;  // 0..2
  std::uint32_t reserved_energy_milli = 0;
  std::uint64_t requested_tick = 0;
  std::uint64_t commit_tick = 0;  // earliest commit
  std::uint64_t expiry_tick = 0;  // expired from this tick on
  bool operator==(const GuidedLaunchTransaction&) const = default;
};

// The decoy flare in flight.
struct ActiveDecoyFlare {
  std::uint64_t sequence = 0;
  std::uint64_t launch_tick = 0;
  std::uint64_t end_tick = 0;
  bool operator==(const ActiveDecoyFlare&) const = default;
};

// What a committed decoy flare cost and produced.
struct DecoyFlareLaunch {
  std::uint64_t sequence = 0;
  std::uint64_t launch_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint32_t energy_cost_milli = 0;
  std::uint8_t cell_index = 0;
  bool operator==(const DecoyFlareLaunch&) const = default;
};

// Every field of a ship except its actor id.
struct ShipValues {
  std::optional<std::uint64_t> last_guided_launch_tick{};  // fleet clock of the last committed guided launch
  std::optional<std::uint64_t> last_decoy_flare_tick{};    // fleet clock of the last committed decoy flare
  std::optional<ActiveDecoyFlare> active_flare{};
  std::optional<GuidedLaunchTransaction> guided_launch{};
  PlanarPosition position{};       // metres
  PlanarPosition home_position{};  // registration position; the respawn point when the hangar has no pads
  std::uint64_t guided_sequence = 0;  // last guided launch sequence handed out
  std::uint64_t flare_sequence = 0;   // last decoy flare sequence handed out
  std::uint32_t energy = 0;
  // A cell is charged when it holds exactly the rules' cell charge.
  std::array<std::uint32_t, kOrdnanceCells> cells{};
  std::uint32_t respawn_countdown = 0;
  std::uint32_t reserved_energy = 0;  // held for the reserved guided launch; spending never goes below it
  Team team = Team::None;
  bool active = false;  // in play
  // Last energy service: 0 idle or draining, 1 charging energy, 2 energy and
  // cells, 3 cells.
  std::uint8_t service_state = 0;
  ActorHandle handle = 0;
  bool operator==(const ShipValues&) const = default;
};

// energy - reserved_energy, at least 0: what spending may take.
constexpr std::uint32_t available_energy(const ShipValues& ship) {
  return ship.energy > ship.reserved_energy ? ship.energy - ship.reserved_energy : 0;
}

// One ship of the roster. The match's energy, reward and cancel operations
// write its fields directly; `actor_id` must not change (the roster is sorted
// by it).
struct ShipState : ShipValues {
  std::string actor_id{};
};

// A ship as readers see it, computed on request; the id is borrowed from the
// fleet and valid until the next registration.
struct ShipSnapshot : ShipValues {
  std::string_view actor_id{};
  std::uint32_t available_energy = 0;          // energy - reserved, at least 0
  std::uint32_t guided_cadence_remaining = 0;  // ticks until a guided launch may be reserved again
  std::uint32_t flare_recovery_remaining = 0;  // ticks until a decoy flare may be committed again
};

// What one ship did over the match, for its pilot's battle result: the
// strategic events it caused (each counted where the match emits the event)
// and the weapon energy it spent. Kept per handle beside the roster; no
// snapshot, replication record or state hash carries them
// (docs/qorv-simulation.md, "Fleet counters").
struct FleetShipCounters {
  std::uint64_t relays_built = 0;          // relays it started that were commissioned
  std::uint64_t relays_defended = 0;       // no match event records a defence: always 0
  std::uint64_t branches_severed = 0;      // destructions that cut power to other enemy structures
  std::uint64_t structures_destroyed = 0;  // socket-destroyed events naming it
  std::uint64_t hangars_disabled = 0;      // hangar-disabled events naming it
  std::uint64_t hangars_captured = 0;      // enemy hangars whose capture it completed
  std::uint64_t energy_spent_milli = 0;    // what spend_weapon_energy took from it
  bool operator==(const FleetShipCounters&) const = default;
};

// Why a team-checked lookup found no ship to change.
enum class ShipLookupFailure : std::uint8_t { Missing, TeamMismatch };

class PowerGridFleet {
 public:
  // `capacity` is 1..24 (the match refuses others before creating a fleet).
  PowerGridFleet(const MatchRules& rules, std::size_t capacity);

  // Adds a ship (active at `spawn` when one is given, else inactive at the
  // registration position) or, for a known id of the same team, moves it to
  // the registration position.
  std::expected<Registration, FleetMutationError> register_admitted(std::string actor_id, Team team,
                                                                    PlanarPosition registration,
                                                                    std::optional<PlanarPosition> spawn);

  // Reserves a guided launch: energy and the first charged cell are held
  // until the launch is committed (from commit_tick) or expires.
  std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> reserve_guided_launch(std::string_view actor_id,
                                                                                      Team team,
                                                                                      GuidedPayload payload);
  // Spends the reservation with sequence `sequence`.
  std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> commit_guided_launch(std::string_view actor_id,
                                                                                     Team team,
                                                                                     std::uint64_t sequence);
  // Spends energy and the first charged cell that no reservation holds.
  std::expected<DecoyFlareLaunch, DecoyFlareRejection> commit_decoy_flare(std::string_view actor_id, Team team);

  // Advances the fleet clock by one tick, then drops expired reservations and
  // finished flares. False (and nothing changes) when the clock is at its
  // maximum.
  [[nodiscard]] bool advance_clock();

  std::optional<ShipSnapshot> ship(std::string_view actor_id) const;
  std::optional<ActorHandle> actor_handle(std::string_view actor_id) const;
  std::optional<ShipSnapshot> ship_by_handle(ActorHandle handle) const;
  ShipSnapshot snapshot_for(const ShipState& ship) const;
  std::expected<ShipState*, ShipLookupFailure> ship_for_team_mut(std::string_view actor_id, Team team);
  ShipState* ship_by_handle_mut(ActorHandle handle);
  // The counters of the ship with `handle`, or null when no ship has it.
  const FleetShipCounters* counters(ActorHandle handle) const;
  FleetShipCounters* counters_mut(ActorHandle handle);

  // The roster, sorted by actor id bytewise.
  std::span<const ShipState> ships() const { return roster_; }
  std::span<ShipState> ships_mut() { return roster_; }
  const MatchRules& rules() const { return rules_; }
  std::uint64_t clock() const { return clock_; }
  std::size_t capacity() const { return capacity_; }

 private:
  const ShipState* find(std::string_view actor_id) const;

  std::vector<ShipState> roster_;
  std::array<FleetShipCounters, kMaxFleetCapacity> counters_{};  // index = handle
  MatchRules rules_;
  std::uint64_t clock_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qorv_simulation
