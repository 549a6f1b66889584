#pragma once
// The plasma weapon world: every ship's plasma cannon and the pool of 100
// plasma rounds in flight, with their per-slot bookkeeping. Created once when
// the physical world starts, for the ships of the roster; dropped with it.
// A plain value that allocates nothing after creation.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/plasma_charge.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_simulation/simulation_input_error.h"

namespace vevo_daza_dove {
class PreparedShip;
}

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

  // The cannon of roster slot `slot`; none at and beyond the ship count.
  const std::optional<PlasmaWeaponPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  const std::optional<CannonPitchJoint>& cannon_pitch_joint() const { return cannon_pitch_joint_; }
  const qorv_simulation::PlasmaProjectilePool& pool() const { return pool_; }
  std::uint64_t live_projectiles() const { return live_projectiles_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_impact_sequence() const { return next_impact_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }
  // Whether round `index`'s host body still has to be switched off.
  bool body_to_deactivate(std::size_t index) const { return bodies_to_deactivate_.at(index); }

 private:
  AuthoritativePlasmaWeaponWorld() = default;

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

}  // namespace qorv_runtime
