// The QorvRuntime side of the combat-feel and wall-impact staging: the pure
// choices of physical_ship_world::staging applied to ship records and their
// host bodies, between ticks.
#include <cmath>

#include "qorv_runtime/physical_ship_world/acceptance_staging.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime {
namespace staged {
namespace {

using physical_ship_world::PhysicalPlayerShip;
using Error = PhysicalShipWorldUpdateError;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

// The ship of `slot`, or null.
PhysicalPlayerShip* ship_in(physical_ship_world::AuthoritativePhysicalShipWorld* world, std::uint8_t slot) {
  // A null world, a slot past the roster and an empty slot give the same null, so callers need one
  // check. The pointer leads into the world's own slot and holds only while that slot stays
  // filled.
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return nullptr;
  return &*world->ships[slot];
}

// Armor that is not a number fails the comparison, so such a ship counts as out of play.
bool in_play(const PhysicalPlayerShip& ship) { return ship.active && ship.armor > 0.0f; }

}  // namespace
}  // namespace staged

// Everything that can be refused without touching the host is worked out first: the ships, the
// vitality, the spot, both poses and both yaws. Then both ships' bodies move, and the records are
// written last. A refusal before the first move therefore leaves host and records as they were.
// Keep new checks above the first set_native_transform call.
std::expected<physical_ship_world::staging::CombatFeelStaging, PhysicalShipWorldUpdateError>
QorvRuntime::stage_combat_feel_acceptance_pair(qorv_host_api::PhysicsWorld& host, std::uint8_t first_slot,
                                               std::uint8_t second_slot, float shield, float armor) {
  namespace staging = physical_ship_world::staging;
  using staged::Error;
  using staged::PhysicalPlayerShip;
  auto* world = worlds_.physical.get();
  PhysicalPlayerShip* first = staged::ship_in(world, first_slot);
  PhysicalPlayerShip* second = staged::ship_in(world, second_slot);
  // A missing arena is reported with the same kind as a missing ship.
  if (!arena_ || first == nullptr || second == nullptr) return staged::fail(Error::Kind::MissingPlayer);
  // The two slots must differ, the ships must be on opposite teams and both must still be in play.
  if (first_slot == second_slot || first->team_b == second->team_b || !staged::in_play(*first) ||
      !staged::in_play(*second)) {
    return staged::fail(Error::Kind::InvalidAcceptancePair);
  }
  const auto vitality = staging::combat_feel_vitality(shield, armor);
  if (!vitality) return std::unexpected(vitality.error());
  // A ship stands in the world only with the admitted hull, so its half
  // width is there; an empty profile (0) finds no ground.
  const auto chosen =
      staging::select_combat_feel_staging(arena_->data, world->scratch, world->profile.hull_half_extents[0]);
  if (!chosen) return std::unexpected(chosen.error());
  const auto first_pose = staging::combat_feel_transform(chosen->first_position, chosen->first_yaw_degrees);
  if (!first_pose) return std::unexpected(first_pose.error());
  const auto second_pose = staging::combat_feel_transform(chosen->second_position, chosen->second_yaw_degrees);
  if (!second_pose) return std::unexpected(second_pose.error());
  // The yaws the flight takes, read back before any body moves.
  const float first_yaw = staging::yaw_degrees_of(first_pose->orientation);
  const float second_yaw = staging::yaw_degrees_of(second_pose->orientation);
  if (!std::isfinite(first_yaw) || !std::isfinite(second_yaw)) {
    return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("yaw_degrees")));
  }

  // Only the host's bodies move here. The record keeps the old pose until both moves have
  // succeeded, and the way back below depends on that.
  if (auto moved = first->set_native_transform(host, *first_pose); !moved) {
    return std::unexpected(Error::of(moved.error()));
  }
  if (auto moved = second->set_native_transform(host, *second_pose); !moved) {
    // The first ship's bodies go back to its record; that call's own
    // failure is not reported over the second's.
    (void)first->set_native_transform(host, first->transform);
    return std::unexpected(Error::of(moved.error()));
  }

  // Both moves have succeeded, so the records can follow. Writing them earlier would lose the pose
  // that the way back needs.
  first->transform = *first_pose;
  first->shield = vitality->shield;
  first->armor = vitality->armor;
  physical_ship_world::acceptance_staging::apply_full_reset(*first, first_yaw);
  second->transform = *second_pose;
  physical_ship_world::acceptance_staging::apply_full_reset(*second, second_yaw);
  return *chosen;
}

// Changes shield and armor only; pose, flight and host bodies stay as they are. With no host at
// hand, the shield body is not switched here even if the shield crosses zero;
// synchronize_shield_body does that.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::rebase_combat_feel_acceptance_vitality(std::uint8_t slot,
                                                                                                      float shield,
                                                                                                      float armor) {
  using staged::Error;
  using staged::PhysicalPlayerShip;
  // The numbers are checked before the slot, so bad values are reported even when the slot is
  // empty.
  const auto vitality = physical_ship_world::staging::combat_feel_vitality(shield, armor);
  if (!vitality) return std::unexpected(vitality.error());
  PhysicalPlayerShip* ship = staged::ship_in(worlds_.physical.get(), slot);
  if (ship == nullptr) return staged::fail(Error::Kind::MissingPlayer);
  if (!staged::in_play(*ship)) return staged::fail(Error::Kind::InvalidAcceptancePair);
  ship->shield = vitality->shield;
  ship->armor = vitality->armor;
  return {};
}

// Follows the same order as the pair staging: pose and motion are worked out before the body
// moves, and the record changes only after the host accepts.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::place_wall_impact_acceptance_ship(
    qorv_host_api::PhysicsWorld& host, std::uint8_t slot, const physical_ship_world::staging::WallImpactStaging& wall,
    float distance, float speed) {
  namespace staging = physical_ship_world::staging;
  using staged::Error;
  using staged::PhysicalPlayerShip;
  PhysicalPlayerShip* ship = staged::ship_in(worlds_.physical.get(), slot);
  // A ship out of play is reported here as a missing player, unlike in the two calls above, which
  // answer InvalidAcceptancePair.
  if (ship == nullptr || !staged::in_play(*ship)) return staged::fail(Error::Kind::MissingPlayer);
  const auto pose = staging::wall_impact_transform(wall, distance, speed);
  if (!pose) return std::unexpected(pose.error());
  // Yaw and forward speed are both read from the finished pose, so the flight cannot disagree with
  // what the host was given.
  const auto motion = staging::wall_impact_motion(*pose);
  if (!motion) return std::unexpected(motion.error());
  if (auto moved = ship->set_native_transform(host, *pose); !moved) return std::unexpected(Error::of(moved.error()));
  ship->transform = *pose;
  // The reset comes before the forward speed is written, so nothing it does to the flight can
  // replace that speed.
  physical_ship_world::acceptance_staging::apply_full_reset(*ship, motion->yaw_degrees);
  // The flight agrees with the body's motion toward the wall.
  ship->flight.local_forward_velocity = motion->forward_speed;
  return {};
}

}  // namespace qorv_runtime
