#pragma once
// The plasma weapon world: every ship's plasma cannon and the pool of 100
// plasma rounds in flight, with their per-slot bookkeeping and three event
// timelines (launches, impacts, retirements) of the newest 100 entries each.
// Created once when the physical world starts, for the ships of the roster;
// dropped with it. Each fixed tick its step first flies the rounds in flight
// and mirrors them into their kinematic host bodies, then lets every ship aim,
// charge and release, launching released shots into the pool; after the host
// step the projectile contact resolution records impacts and retires rounds
// through it. A plain value that allocates nothing after creation.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qorv_host_api/physics_error.h"
#include "qorv_runtime/combat_elimination.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/plasma_charge.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_simulation/simulation_input_error.h"
#include "qorv_simulation/team.h"

namespace vevo_daza_dove {
class PreparedShip;
}
namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_simulation {
class PowerGridMatch;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
struct PhysicalPlayerShip;
}  // namespace qorv_runtime::physical_ship_world

namespace qorv_runtime {

// The ship's articulated cannon-pitch joint, radians and radians per second:
// minimum < neutral < maximum and maximum_speed > 0.
struct CannonPitchJoint {
  float minimum = 0.0f;
  float neutral = 0.0f;
  float maximum = 0.0f;
  float maximum_speed = 0.0f;
  friend bool operator==(const CannonPitchJoint&, const CannonPitchJoint&) = default;
};

// One ship slot's cannon.
struct PlasmaWeaponPlayerState {
  qorv_simulation::PlasmaChargeTransition transition{};  // this tick's charge step
  qorv_simulation::PlasmaChargeState charge{};
  float cannon_pitch_radians = 0.0f;     // within the joint's limits
  std::uint32_t next_shot_sequence = 0;  // picks the muzzle; wraps
  bool pool_exhausted = false;           // a released shot found all 100 rounds in flight this tick
  std::uint8_t release_recovery_ticks = 0;
  friend bool operator==(const PlasmaWeaponPlayerState&, const PlasmaWeaponPlayerState&) = default;
};

// What fired a round.
enum class PlasmaProjectileSource : std::uint8_t { ShipCannon = 0, DeployableCannon = 1, Acceptance = 2 };

using PlasmaVector3 = std::array<float, 3>;

// Where and which way a round leaves, world space; forward and up are unit.
struct PlasmaMuzzleFrame {
  PlasmaVector3 position{};
  PlasmaVector3 forward{};
  PlasmaVector3 up{};
  friend bool operator==(const PlasmaMuzzleFrame&, const PlasmaMuzzleFrame&) = default;
};

struct PlasmaWeaponWorldStartError {
  enum class Kind : std::uint8_t {
    InvalidCannonPitchJoint,  // carries `joint`
    MissingPlayerFrame,
    MissingPlasmaMuzzle,
    MissingCannonPitchJoint,
  };
  Kind kind = Kind::MissingPlayerFrame;
  qorv_simulation::SimulationInputError joint{};  // InvalidCannonPitchJoint only
  friend bool operator==(const PlasmaWeaponWorldStartError&, const PlasmaWeaponWorldStartError&) = default;
};

// The joint's inner text ("cannon-pitch joint must be finite", "articulated
// axis is outside its valid range", ...), "plasma weapon player frame is
// missing", "plasma weapon muzzle anchor is missing" or "plasma weapon
// cannon-pitch joint is missing".
std::string message(const PlasmaWeaponWorldStartError& error);

// The error of the step, of the recording calls and of the contact
// resolution of plasma rounds.
struct PlasmaWeaponWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer,          // "plasma weapon player is missing"
    MissingStrategicShip,   // "plasma weapon strategic fleet entry is missing"
    PoolExhausted,          // "plasma projectile pool is exhausted"
    InvalidMuzzleFrame,     // "plasma weapon muzzle frame is not representable"
    InvalidProjectileBody,  // "plasma projectile physics body is invalid"
    TimelineOverflow,       // "plasma event timeline overflowed"
    Simulation,             // carries a SimulationInputError
    Fleet,                  // carries a FleetMutationError
    Match,                  // carries a MatchCommandRejection
    Combat,                 // carries a CombatWorldError
    Host,                   // carries a HostPhysicsError
  };
  using Payload = std::variant<std::monostate, qorv_simulation::SimulationInputError,
                               qorv_simulation::FleetMutationError, qorv_simulation::MatchCommandRejection,
                               CombatWorldError, qorv_host_api::HostPhysicsError>;
  Kind kind = Kind::MissingPlayer;
  Payload payload;

  static PlasmaWeaponWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Simulation, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::FleetMutationError e) { return {Kind::Fleet, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_simulation::MatchCommandRejection e) { return {Kind::Match, e}; }
  static PlasmaWeaponWorldUpdateError of(CombatWorldError e) { return {Kind::Combat, e}; }
  static PlasmaWeaponWorldUpdateError of(qorv_host_api::HostPhysicsError e) { return {Kind::Host, e}; }
  friend bool operator==(const PlasmaWeaponWorldUpdateError&, const PlasmaWeaponWorldUpdateError&) = default;
};

// The variant's text; a carried value prints its own text.
std::string message(const PlasmaWeaponWorldUpdateError& error);

// A released shot ready to launch (from a ship cannon or a deployable one).
struct PendingPlasmaLaunch {
  std::uint32_t shot_sequence = 0;  // the firing ship's shot counter at release
  qorv_simulation::PlasmaChargeShot shot{};
  std::uint32_t energy_before_milli = 0;  // the ship's energy as the fleet reports it this tick
  float cannon_pitch_radians = 0.0f;
  PlasmaMuzzleFrame muzzle{};
  PlasmaVector3 inherited_velocity{};  // the firing ship's velocity
  std::uint8_t player_id = 0;
  std::uint8_t actor = 0;  // the firing ship's fleet handle
  PlasmaProjectileSource source = PlasmaProjectileSource::ShipCannon;
  qorv_simulation::Team team = qorv_simulation::Team::A;

  // The pool's launch request: InvalidMuzzleFrame for a muzzle position,
  // forward or inherited velocity that is not finite; Simulation(OutOfRange
  // "plasma projectile shot") for a shot outside charge 0..1000, cost
  // 1,000..15,000, damage 14,000..42,000 or a multiplier other than 1 or 2.
  std::expected<qorv_simulation::PlasmaProjectileLaunch, PlasmaWeaponWorldUpdateError> projectile_spec() const;
  friend bool operator==(const PendingPlasmaLaunch&, const PendingPlasmaLaunch&) = default;
};

struct PlasmaLaunchEvent {
  std::uint64_t event_sequence = 0;  // 1 for the world's first launch
  std::uint64_t server_tick = 0;     // as the runtime passed it to the step
  std::uint8_t player_id = 0;
  std::uint8_t actor = 0;
  qorv_simulation::Team team = qorv_simulation::Team::A;
  PlasmaProjectileSource source = PlasmaProjectileSource::ShipCannon;
  std::uint8_t projectile_id = 0;  // pool slot; host body 257 + slot
  std::uint32_t shot_sequence = 0;
  qorv_simulation::PlasmaChargeShot shot{};
  std::uint32_t energy_before_milli = 0;
  std::uint32_t energy_after_milli = 0;  // before - cost
  float cannon_pitch_radians = 0.0f;
  PlasmaMuzzleFrame muzzle{};
  PlasmaVector3 inherited_velocity{};
  friend bool operator==(const PlasmaLaunchEvent&, const PlasmaLaunchEvent&) = default;
};

enum class PlasmaImpactLayer : std::uint8_t { Shield = 0, Hull = 1, Metal = 2 };

// What a round hit, tagged in this order; `value` is the player identifier,
// the socket, the hangar's physical side (0 A, 1 B) or the deployable
// identifier, and 0 for the arena.
struct PlasmaImpactTarget {
  enum class Kind : std::uint8_t { Player = 0, StrategicTower = 1, RelayShield = 2, Hangar = 3, Deployable = 4, Arena = 5 };
  Kind kind = Kind::Arena;
  std::uint64_t value = 0;

  static PlasmaImpactTarget player(std::uint8_t id) { return {Kind::Player, id}; }
  static PlasmaImpactTarget tower(std::uint16_t socket) { return {Kind::StrategicTower, socket}; }
  static PlasmaImpactTarget relay_shield(std::uint16_t socket) { return {Kind::RelayShield, socket}; }
  static PlasmaImpactTarget hangar(qorv_simulation::PhysicalSide side) {
    return {Kind::Hangar, static_cast<std::uint64_t>(side)};
  }
  static PlasmaImpactTarget deployable(std::uint64_t id) { return {Kind::Deployable, id}; }
  static PlasmaImpactTarget arena() { return {Kind::Arena, 0}; }
  friend bool operator==(const PlasmaImpactTarget&, const PlasmaImpactTarget&) = default;
};

// A ship's shield and armour around a hit, in points.
struct PlasmaShipImpact {
  std::uint64_t match_tick = 0;
  float shield_before = 0.0f;
  float shield_after = 0.0f;
  float hull_before = 0.0f;
  float hull_after = 0.0f;
  std::optional<CombatEliminationEvent> elimination;
  friend bool operator==(const PlasmaShipImpact&, const PlasmaShipImpact&) = default;
};

struct PlasmaImpactEvent {
  std::uint64_t event_sequence = 0;  // 1 for the world's first impact
  std::uint8_t projectile_id = 0;
  std::uint8_t owner_player_id = 0;
  PlasmaProjectileSource source = PlasmaProjectileSource::ShipCannon;
  PlasmaImpactTarget target{};
  PlasmaImpactLayer layer = PlasmaImpactLayer::Metal;
  PlasmaVector3 position{};
  qorv_simulation::PlasmaChargeShot shot{};  // as stored in the pool slot
  std::optional<PlasmaShipImpact> ship_impact;  // present when a ship was hit
  friend bool operator==(const PlasmaImpactEvent&, const PlasmaImpactEvent&) = default;
};

// Why a round left the pool; 255 marks a never-written record.
enum class PlasmaRetirementReason : std::uint8_t {
  Range = 0,       // flew 256 world units
  ShipContact = 1,
  Structure = 2,   // a tower, relay shield, hangar or deployable
  Arena = 3,
};
inline constexpr std::uint8_t kUnwrittenPlasmaRetirement = 255;

struct PlasmaRetirementRecord {
  std::uint64_t sequence = 0;
  PlasmaVector3 position{};  // where the round ended
  std::uint8_t projectile_id = 0;
  std::uint8_t reason = kUnwrittenPlasmaRetirement;
  friend bool operator==(const PlasmaRetirementRecord&, const PlasmaRetirementRecord&) = default;
};

// What the acceptance evidence and the bots' observation count.
struct PlasmaAcceptanceCounts {
  std::uint64_t launches = 0;
  std::uint64_t impacts = 0;
  std::uint64_t live_projectiles = 0;
  std::uint64_t exhausted_players = 0;  // cannons whose release found the pool full this tick
  friend bool operator==(const PlasmaAcceptanceCounts&, const PlasmaAcceptanceCounts&) = default;
};

inline constexpr std::size_t kPlasmaTimelineCapacity = 100;

class AuthoritativePlasmaWeaponWorld {
 public:
  // The world for the first 2 x players-per-team slots of `roster`, each
  // cannon at the joint's neutral pitch. `ship` (none without an admitted
  // ship) must, when it has a weapon rig, carry a plasma muzzle and a joint
  // named exactly "cannon-pitch" with finite limits that fit a float and
  // rise from minimum through neutral to maximum, with a positive speed.
  // Every slot of a ship needs a player and a ship with its rig.
  static std::expected<std::unique_ptr<AuthoritativePlasmaWeaponWorld>, PlasmaWeaponWorldStartError> try_new(
      const vevo_daza_dove::PreparedShip* ship, const PlayerRoster& roster);

  // One fixed tick: every round in flight moves (fused velocity / 60), retires
  // at 256 world units from its origin (its body switched off) or has its
  // body placed; then every cannon of the ship count aims, charges and
  // releases, and each released shot gets its body, is paid for by the
  // firing ship and enters the pool with its launch event. A full pool drops
  // the shot and marks the cannon. The first error ends the step; what was
  // done before it stays.
  std::expected<void, PlasmaWeaponWorldUpdateError> step(
      qorv_host_api::PhysicsWorld& host, std::uint64_t server_tick, const PlayerRoster& roster,
      const physical_ship_world::AuthoritativePhysicalShipWorld& physical, qorv_simulation::PowerGridMatch& match,
      const vevo_daza_dove::PreparedShip* ship);

  // Fills the lowest free pool slot from `launch` (already validated, its body
  // placed and its energy paid) and records its launch event with the energy
  // left after the shot. The pool must have room (an invariant); the slot's
  // remaining damage is the shot's, its shield-pass mark cleared.
  // TimelineOverflow, changing nothing, when the launch sequence cannot grow.
  std::expected<std::uint8_t, PlasmaWeaponWorldUpdateError> commit_launch(const PendingPlasmaLaunch& launch,
                                                                          std::uint64_t server_tick,
                                                                          std::uint32_t energy_after_milli);

  // A deployable cannon's round, whose shot the match has already charged:
  // validated by `projectile_spec`, into the lowest free pool slot with its
  // host body at the muzzle (flying at 400 plus the launch's inherited
  // velocity) switched on, and its launch event at `server_tick` whose energy
  // after is the launch's energy before less min(`cost_milli`, 15,000). The
  // pool must have room (an invariant).
  std::expected<void, PlasmaWeaponWorldUpdateError> launch_deployable_plasma(qorv_host_api::PhysicsWorld& host,
                                                                             std::uint64_t server_tick,
                                                                             const PendingPlasmaLaunch& launch,
                                                                             std::uint32_t cost_milli);

  // A verification shot that skips cadence and energy: a full charge (cost
  // 15,000, damage 42,000 milli, multiplier 1) from `muzzle` at 400 along
  // its forward direction, into the lowest free pool slot with its body
  // (257 + slot) placed and switched on, sourced Acceptance; the shooter's
  // cannon counts the shot. PoolExhausted with 100 rounds in flight;
  // MissingPlayer for a slot without a cannon; InvalidMuzzleFrame for a
  // frame that is not finite or gives no orientation; TimelineOverflow when
  // the launch sequence cannot grow; Host for a refused body. A failure
  // changes nothing in the world.
  std::expected<PlasmaLaunchEvent, PlasmaWeaponWorldUpdateError> launch_acceptance(qorv_host_api::PhysicsWorld& host,
                                                                                   std::uint64_t server_tick,
                                                                                   std::uint8_t shooter_slot,
                                                                                   std::uint8_t actor,
                                                                                   qorv_simulation::Team team,
                                                                                   const PlasmaMuzzleFrame& muzzle);

  // Records an impact of round `projectile` (its slot's source and shot);
  // the round stays where it is. TimelineOverflow when the sequence cannot
  // grow.
  std::expected<void, PlasmaWeaponWorldUpdateError> record_impact(std::uint8_t projectile,
                                                                  std::uint8_t owner_player_id,
                                                                  const PlasmaImpactTarget& target,
                                                                  PlasmaImpactLayer layer,
                                                                  const PlasmaVector3& position,
                                                                  const std::optional<PlasmaShipImpact>& ship_impact);
  // Retires round `slot` after a ship contact (reason 1); nothing when the
  // slot is free.
  std::expected<void, PlasmaWeaponWorldUpdateError> retire_contact(std::uint8_t slot, const PlasmaVector3& position);
  // Retires round `slot` with `reason`: frees it, marks its body for
  // switching off, clears its mark and remaining damage and writes the
  // retirement record. Nothing when the slot is free. TimelineOverflow (the
  // slot stays freed) when the retirement sequence cannot grow.
  std::expected<void, PlasmaWeaponWorldUpdateError> retire_projectile(std::uint8_t slot, const PlasmaVector3& position,
                                                                      PlasmaRetirementReason reason);

  PlasmaAcceptanceCounts acceptance_counts() const;

  // The cannon of roster slot `slot`; none at and beyond the ship count.
  const std::optional<PlasmaWeaponPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  const std::optional<CannonPitchJoint>& cannon_pitch_joint() const { return cannon_pitch_joint_; }
  const qorv_simulation::PlasmaProjectilePool& pool() const { return pool_; }
  std::uint64_t live_projectiles() const { return live_projectiles_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_impact_sequence() const { return next_impact_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }

  // Per pool slot. Whether round `index`'s host body still has to be switched
  // off; the host step clears the flag once it has.
  bool body_to_deactivate(std::size_t index) const { return bodies_to_deactivate_.at(index); }
  void clear_body_to_deactivate(std::size_t index) { bodies_to_deactivate_.at(index) = false; }
  std::uint32_t remaining_damage_milli(std::size_t index) const { return remaining_damage_milli_.at(index); }
  void set_remaining_damage_milli(std::size_t index, std::uint32_t value) { remaining_damage_milli_.at(index) = value; }
  bool shield_pass_mark(std::size_t index) const { return shield_pass_marks_.at(index); }
  void set_shield_pass_mark(std::size_t index, bool value) { shield_pass_marks_.at(index) = value; }
  PlasmaProjectileSource projectile_source(std::size_t index) const { return projectile_sources_.at(index); }

  // The event of `sequence` while its ring still holds it.
  std::optional<PlasmaLaunchEvent> launch(std::uint64_t sequence) const;
  std::optional<PlasmaImpactEvent> impact(std::uint64_t sequence) const;
  std::optional<PlasmaRetirementRecord> retirement(std::uint64_t sequence) const;

 private:
  AuthoritativePlasmaWeaponWorld() = default;

  std::expected<void, PlasmaWeaponWorldUpdateError> fly_projectiles(qorv_host_api::PhysicsWorld& host);

  std::array<PlasmaRetirementRecord, kPlasmaTimelineCapacity> retirements_{};
  std::array<std::optional<PlasmaLaunchEvent>, kPlasmaTimelineCapacity> launches_{};
  std::array<std::optional<PlasmaImpactEvent>, kPlasmaTimelineCapacity> impacts_{};
  std::array<std::optional<PlasmaWeaponPlayerState>, kRosterSlots> players_{};
  std::array<std::uint32_t, qorv_simulation::kPlasmaProjectileCapacity> remaining_damage_milli_{};
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_impact_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
  qorv_simulation::PlasmaProjectilePool pool_{};
  std::uint64_t live_projectiles_ = 0;
  std::array<PlasmaProjectileSource, qorv_simulation::kPlasmaProjectileCapacity> projectile_sources_{};
  std::array<bool, qorv_simulation::kPlasmaProjectileCapacity> bodies_to_deactivate_{};
  std::array<bool, qorv_simulation::kPlasmaProjectileCapacity> shield_pass_marks_{};
  std::optional<CannonPitchJoint> cannon_pitch_joint_;
};

// One ship's cannon for one tick (the step's per-slot stage): recovery,
// the firing gate (active, armour above 0, materialized more than 299
// ticks, else the cannon is reset), the pitch toward the control's axis, the
// charge with `available_energy_milli` and, for a released shot, the muzzle
// by the shot counter and its world frame. `energy_milli` is the ship's
// energy as the fleet reports it, carried by the launch. InvalidMuzzleFrame
// when the muzzle cannot be placed.
std::expected<std::optional<PendingPlasmaLaunch>, PlasmaWeaponWorldUpdateError> step_player(
    PlasmaWeaponPlayerState& state, const CannonPitchJoint& joint, std::uint8_t slot, const PlayerControlSlot& control,
    const physical_ship_world::PhysicalPlayerShip& ship, std::uint32_t energy_milli,
    std::uint32_t available_energy_milli, const vevo_daza_dove::PreparedShip& prepared);

// Places round `projectile_id`'s host body at the muzzle, flying forward at
// 400 plus the inherited velocity (fused), and switches it on.
// InvalidMuzzleFrame for a velocity or orientation that cannot be formed;
// Host for a refusal.
std::expected<void, PlasmaWeaponWorldUpdateError> activate_projectile_body(qorv_host_api::PhysicsWorld& host,
                                                                           std::uint8_t projectile_id,
                                                                           const PlasmaMuzzleFrame& muzzle,
                                                                           const PlasmaVector3& inherited_velocity);

// The newest launch and impact of `world`; none without a world or before
// the first.
std::optional<PlasmaLaunchEvent> latest_plasma_launch(const AuthoritativePlasmaWeaponWorld* world);
std::optional<PlasmaImpactEvent> latest_plasma_impact(const AuthoritativePlasmaWeaponWorld* world);

}  // namespace qorv_runtime
