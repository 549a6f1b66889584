// Creation of the four weapon worlds of a round. Their fixed-tick steps live
// with each world's own rules.
#include <cmath>
#include <limits>
#include <string>

#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_runtime {
namespace {

// Caps the count at the roster size, so loops over the result stay within the slot arrays even for
// a larger count.
std::size_t slots_for(std::uint8_t ship_count) { return std::min<std::size_t>(ship_count, kRosterSlots); }

// The ship has a weapon rig when it names any weapon anchor.
bool has_weapon_rig(const vevo_daza_dove::PreparedShip& ship) {
  return !ship.weapon_rig().plasma_muzzles().empty() || !ship.weapon_rig().rocket_cells().empty();
}

// Takes the first joint whose id matches exactly. The pointer refers into the ship's manifest and
// must not outlive it.
const vevo_daza_dove::ShipJoint* find_cannon_pitch(const vevo_daza_dove::PreparedShip& ship) {
  for (const auto& joint : ship.manifest().joints) {
    if (joint.id == "cannon-pitch") return &joint;
  }
  return nullptr;
}

// Narrows the joint's four double values to float and accepts them only if they still form a
// usable range. Failures share one kind and differ in the simulation error they carry.
std::expected<CannonPitchJoint, PlasmaWeaponWorldStartError> narrow_joint(const vevo_daza_dove::ShipJoint& joint) {
  using qorv_simulation::SimulationInputError;
  const auto invalid = [](SimulationInputError e) {
    return std::unexpected(PlasmaWeaponWorldStartError{PlasmaWeaponWorldStartError::Kind::InvalidCannonPitchJoint, e});
  };
  const double values[] = {joint.minimum_radians, joint.neutral_radians, joint.maximum_radians,
                           joint.maximum_speed_radians_per_second};
  for (const double v : values) {
    // The limit is the largest finite float, tested before the conversion so that no value too big
    // for a float reaches it.
    if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) {
      return invalid(SimulationInputError::non_finite("cannon-pitch joint"));
    }
  }
  CannonPitchJoint out{veva_varu::numeric::f64_to_f32(values[0]), veva_varu::numeric::f64_to_f32(values[1]),
                       veva_varu::numeric::f64_to_f32(values[2]), veva_varu::numeric::f64_to_f32(values[3])};
  if (!std::isfinite(out.minimum) || !std::isfinite(out.neutral) || !std::isfinite(out.maximum) ||
      !std::isfinite(out.maximum_speed)) {
    return invalid(SimulationInputError::non_finite("articulated axis"));
  }
  // Ordering is tested on the floats because narrowing can merge distinct doubles: a neutral of
  // 1.0 and a maximum of 1.0 + 1e-12 both become 1.0f and are rejected. The comparisons are
  // strict, so a neutral angle resting on either limit fails, as does a speed of zero.
  if (!(out.minimum < out.neutral) || !(out.neutral < out.maximum) || !(0.0f < out.maximum_speed)) {
    return invalid(SimulationInputError::out_of_range("articulated axis"));
  }
  return out;
}

}  // namespace

std::string message(const PlasmaWeaponWorldStartError& error) {
  using Kind = PlasmaWeaponWorldStartError::Kind;
  switch (error.kind) {
    case Kind::InvalidCannonPitchJoint: return qorv_simulation::message(error.joint);
    case Kind::MissingPlayerFrame: return "plasma weapon player frame is missing";
    case Kind::MissingPlasmaMuzzle: return "plasma weapon muzzle anchor is missing";
    case Kind::MissingCannonPitchJoint: return "plasma weapon cannon-pitch joint is missing";
  }
  return "plasma weapon world start failed";
}

// Checks the ship first and the roster second, and hands out a world only when both pass. A null
// ship or one without a rig is no error in itself: with no ships in the roster the result is a
// world with no joint and no player states set.
std::expected<std::unique_ptr<AuthoritativePlasmaWeaponWorld>, PlasmaWeaponWorldStartError>
AuthoritativePlasmaWeaponWorld::try_new(const vevo_daza_dove::PreparedShip* ship, const PlayerRoster& roster) {
  using Kind = PlasmaWeaponWorldStartError::Kind;
  std::unique_ptr<AuthoritativePlasmaWeaponWorld> world(new AuthoritativePlasmaWeaponWorld());
  const bool rig = ship != nullptr && has_weapon_rig(*ship);
  if (rig) {
    // A ship with rocket cells alone still counts as having a rig, so it fails here rather than
    // being treated as unarmed.
    if (ship->weapon_rig().plasma_muzzles().empty()) return std::unexpected(PlasmaWeaponWorldStartError{Kind::MissingPlasmaMuzzle});
    const vevo_daza_dove::ShipJoint* joint = find_cannon_pitch(*ship);
    if (joint == nullptr) return std::unexpected(PlasmaWeaponWorldStartError{Kind::MissingCannonPitchJoint});
    auto narrowed = narrow_joint(*joint);
    if (!narrowed) return std::unexpected(narrowed.error());
    world->cannon_pitch_joint_ = *narrowed;
  }
  const std::size_t ships = slots_for(roster.ship_count());
  for (std::size_t slot = 0; slot < ships; ++slot) {
    // One error covers two cases: no joint was found for the ships to use, or a slot below the
    // ship count is vacant. Occupied slots must therefore run from 0 without gaps; a count of 2
    // with slot 1 vacant fails.
    if (!world->cannon_pitch_joint_ || roster.slots[slot].vacant()) {
      return std::unexpected(PlasmaWeaponWorldStartError{Kind::MissingPlayerFrame});
    }
    PlasmaWeaponPlayerState state{};
    // Each cannon starts at the neutral angle, which the checks above place strictly between the
    // limits.
    state.cannon_pitch_radians = world->cannon_pitch_joint_->neutral;
    world->players_[slot] = state;
  }
  return world;
}

// Gives a fresh state to the slots below the capped count and leaves the others at their default.
// Unlike the plasma world, it needs neither a roster nor a ship and reports no error.
AuthoritativeGuidedWeaponWorld::AuthoritativeGuidedWeaponWorld(std::uint8_t ship_count) {
  for (std::size_t slot = 0; slot < slots_for(ship_count); ++slot) players_[slot] = GuidedWeaponPlayerState{};
}

AuthoritativeSustainedBeamWorld::AuthoritativeSustainedBeamWorld(std::uint8_t player_count) {
  for (std::size_t slot = 0; slot < slots_for(player_count); ++slot) players_[slot] = SustainedBeamPlayerState{};
}

}  // namespace qorv_runtime
