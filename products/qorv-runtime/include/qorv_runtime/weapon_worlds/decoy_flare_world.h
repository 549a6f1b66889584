#pragma once
// The decoy flare world: every ship's countermeasure launcher and the pool of
// 24 flares in flight. Flares have no host bodies; they exist only in the
// pool. A press of the countermeasure control commits a flare in the fleet
// (energy, one charged ordnance cell, a recovery time) and launches it on a
// plan that ejects it behind the ship, to its right and left by turns, and
// lifts it to its hover height. A risen flare diverts one hostile guided
// rocket closing on its owner: the guided world asks for that each tick before
// it moves its rockets, steers a diverted rocket at the flare and retires the
// flare when the rocket reaches it. Launches and retirements are kept in two
// rings of 64.
//
// The step runs once per fixed tick as the third weapon stage. Player, flare
// and rocket slots are visited in index order. Created once when the physical
// world starts; allocates nothing after creation.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"
#include "qorv_simulation/decoy_flare_pool.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_simulation {
class GuidedProjectilePool;
class PowerGridMatch;
}  // namespace qorv_simulation

namespace qorv_runtime {

namespace physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

// One ship slot's launcher.
struct DecoyFlarePlayerState {
  static constexpr std::uint8_t kReleased = 0;
  static constexpr std::uint8_t kHeld = 1;         // held on the previous tick
  static constexpr std::uint8_t kNoLauncher = 2;   // no ship in this slot
  static constexpr std::uint8_t kNoRejection = 255;

  std::uint8_t trigger = kNoLauncher;
  std::uint8_t last_rejection = kNoRejection;  // this tick's refusal code, 255 for none
  friend bool operator==(const DecoyFlarePlayerState&, const DecoyFlarePlayerState&) = default;
};

// Refusal codes of a launcher: 0..8 the fleet's DecoyFlareRejection of that
// value, then the world's own three.
enum class DecoyFlareWeaponRejection : std::uint8_t { PoolExhausted = 9, InvalidFlightPlan = 10, MatchComplete = 11 };

// One launch.
struct DecoyFlareLaunchEvent {
  std::uint64_t event_sequence = 0;
  std::uint64_t flare_identity = 0;  // the fleet's committed flare sequence
  qorv_simulation::DecoyFlareView flare;  // as launched
  std::uint32_t energy_cost_milli = 0;
  std::uint32_t energy_before_milli = 0;
  std::uint32_t energy_after_milli = 0;
  std::uint8_t flare_slot = 0;
  std::uint8_t player_slot = 0;
  std::uint8_t cell_index = 0;
  friend bool operator==(const DecoyFlareLaunchEvent&, const DecoyFlareLaunchEvent&) = default;
};

enum class DecoyFlareRetirementReason : std::uint8_t { Expired = 0, Intercepted = 1 };

struct DecoyFlareRetirementRecord {
  std::uint64_t sequence = 0;
  std::uint64_t flare_identity = 0;
  qorv_simulation::DecoyFlareView flare;  // its last state
  std::uint8_t flare_slot = 0;
  DecoyFlareRetirementReason reason = DecoyFlareRetirementReason::Expired;
  friend bool operator==(const DecoyFlareRetirementRecord&, const DecoyFlareRetirementRecord&) = default;
};

struct DecoyFlareAcceptanceCounts {
  std::uint64_t launches = 0;
  std::uint64_t live_flares = 0;
  std::uint64_t exhausted_players = 0;  // launchers refused this tick because the pool was full
  friend bool operator==(const DecoyFlareAcceptanceCounts&, const DecoyFlareAcceptanceCounts&) = default;
};

inline constexpr std::size_t kDecoyFlareTimelineCapacity = 64;
// How far a flare must stand from its launch point (before the rules' margin)
// to divert a rocket, metres.
inline constexpr float kDecoyDiversionClearance = 24.0f;

class AuthoritativeDecoyFlareWorld {
 public:
  // Launchers (released, no refusal) for slots below min(ship_count, 24).
  explicit AuthoritativeDecoyFlareWorld(std::uint8_t ship_count);
  AuthoritativeDecoyFlareWorld(const AuthoritativeDecoyFlareWorld&) = delete;
  AuthoritativeDecoyFlareWorld& operator=(const AuthoritativeDecoyFlareWorld&) = delete;

  // One fixed tick: launchers, then every flare. Errors end the step at once
  // and keep what was done before them; refusals are only recorded.
  std::expected<void, DecoyFlareWorldUpdateError> step(const PlayerRoster& roster,
                                                       const physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                                       qorv_simulation::PowerGridMatch& match);

  // Locks on each risen flare that is its owner's active flare the hostile
  // rocket that would reach the owner first, of those aimed at the owner that
  // can still turn to the flare within reach and sight. The guided step calls
  // it before moving its rockets.
  std::expected<void, GuidedWeaponWorldUpdateError> divert_threats(
      qorv_simulation::GuidedProjectilePool& rockets, physical_ship_world::AuthoritativePhysicalShipWorld& world,
      qorv_simulation::PowerGridMatch& match, const qorv_arena_data::PreparedArenaData& arena);

  // The live flare of `identity`, if any.
  std::optional<qorv_simulation::DecoyFlareView> flare_by_sequence(std::uint64_t identity) const;

  // Retires the live flare of `identity` that a rocket has reached; none when
  // it is gone.
  std::expected<std::optional<qorv_simulation::DecoyFlareView>, DecoyFlareWorldUpdateError> retire_intercepted(
      std::uint64_t identity);

  DecoyFlareAcceptanceCounts acceptance_counts() const;

  // The newest launch; none before the first.
  std::optional<DecoyFlareLaunchEvent> latest_decoy_flare_launch() const;
  // The records of `sequence` while their rings still hold them.
  std::optional<DecoyFlareLaunchEvent> launch(std::uint64_t sequence) const;
  std::optional<DecoyFlareRetirementRecord> retirement(std::uint64_t sequence) const;

  const DecoyFlarePlayerState& player(std::size_t slot) const { return players_.at(slot); }
  const qorv_simulation::DecoyFlarePool& pool() const { return pool_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }

 private:
  std::expected<void, DecoyFlareWorldUpdateError> step_launcher(
      std::size_t slot, const PlayerRoster& roster, const physical_ship_world::AuthoritativePhysicalShipWorld& world,
      qorv_simulation::PowerGridMatch& match);
  std::expected<void, DecoyFlareWorldUpdateError> write_retirement(const qorv_simulation::DecoyFlareView& flare,
                                                                   DecoyFlareRetirementReason reason);

  std::array<DecoyFlarePlayerState, kRosterSlots> players_{};
  std::array<std::optional<DecoyFlareLaunchEvent>, kDecoyFlareTimelineCapacity> launches_{};
  std::array<std::optional<DecoyFlareRetirementRecord>, kDecoyFlareTimelineCapacity> retirements_{};
  qorv_simulation::DecoyFlarePool pool_;
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
};

}  // namespace qorv_runtime
