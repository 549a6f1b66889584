// The QorvRuntime side of the server's network ramming and beam harnesses:
// the ramming pair set on a collision course's start and the sustained-beam
// plan applied to the ship records and their host bodies, between ticks.
#include <cmath>
#include <vector>

#include "qorv_runtime/physical_ship_world/acceptance_staging.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/sustained_beam_visual_acceptance.h"
#include "qorv_runtime/weapon_staging_plan.h"

namespace qorv_runtime {
namespace {

using physical_ship_world::PhysicalPlayerShip;
using Error = PhysicalShipWorldUpdateError;

// Returns null for an absent world, a slot out of range or an empty slot, so callers need a single
// check.
PhysicalPlayerShip* ship_in(physical_ship_world::AuthoritativePhysicalShipWorld* world, std::uint8_t slot) {
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return nullptr;
  return &*world->ships[slot];
}

// Shortest horizontal separation the pair's course is taken from.
constexpr float kMinimumSeparation = 1.1920929e-7f;
// 180 divided by pi, for turning atan2's radians into degrees.
constexpr float kDegreesPerRadian = 57.29578f;

std::unexpected<Error> non_finite_yaw() {
  return std::unexpected(Error::of(qorv_simulation::SimulationInputError::non_finite("yaw_degrees")));
}

// The ship at `pose` at rest with the full reset at the pose's own yaw.
void settle_at(PhysicalPlayerShip& ship, const qorv_host_api::PhysicsTransform& pose, float yaw) {
  // Changes only the ship record. The host body has to be moved first, because a failed move is
  // undone from the old record transform.
  ship.transform = pose;
  ship.transform.linear_velocity = {};
  physical_ship_world::acceptance_staging::apply_full_reset(ship, yaw);
}

}  // namespace

// Puts the two ships 34 units apart on a line through the middle of the chosen positions, both
// with the same heading, which points from source to target. Everything that can be refused by
// calculation is checked before the first host write, and the records change only after both
// bodies have moved.
std::expected<void, PhysicalShipWorldUpdateError> QorvRuntime::stage_network_ramming_acceptance_pair(
    qorv_host_api::PhysicsWorld& host, std::uint8_t source_slot, std::uint8_t target_slot) {
  namespace staging = physical_ship_world::staging;
  auto* world = worlds_.physical.get();
  PhysicalPlayerShip* source = ship_in(world, source_slot);
  PhysicalPlayerShip* target = ship_in(world, target_slot);
  if (!arena_ || source == nullptr || target == nullptr) return std::unexpected(Error::of(Error::Kind::MissingPlayer));
  // A ship with NaN armor also fails this test, since the comparison is false.
  const auto in_play = [](const PhysicalPlayerShip& ship) { return ship.active && ship.armor > 0.0f; };
  if (source_slot == target_slot || source->team_b == target->team_b || !in_play(*source) || !in_play(*target)) {
    return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePair));
  }
  const auto chosen =
      staging::select_combat_feel_staging(arena_->data, world->scratch, world->profile.hull_half_extents[0]);
  if (!chosen) return std::unexpected(chosen.error());
  const auto& p = chosen->first_position;
  const auto& q = chosen->second_position;
  const float dx = p[0] - q[0];
  const float dz = p[2] - q[2];
  const float length = std::sqrt(dx * dx + dz * dz);
  // Guards the divisions below: coincident positions would give no direction, and NaN or infinity
  // would spread into both poses.
  if (!std::isfinite(length) || length <= kMinimumSeparation) {
    return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
  }
  const float ux = dx / length;
  const float uz = dz / length;
  const std::array<float, 3> middle{(p[0] + q[0]) * 0.5f, (p[1] + q[1]) * 0.5f, (p[2] + q[2]) * 0.5f};
  // The angle runs from +z towards +x. With the first position at x = 10 and the second at x =
  // -10, the direction is (1, 0), the heading 90 degrees, the source goes to x = -17 and the
  // target to x = 17.
  const float heading = std::atan2(ux, uz) * kDegreesPerRadian;
  const auto source_pose =
      staging::combat_feel_transform({middle[0] - 17.0f * ux, middle[1], middle[2] - 17.0f * uz}, heading);
  if (!source_pose) return std::unexpected(source_pose.error());
  const auto target_pose =
      staging::combat_feel_transform({middle[0] + 17.0f * ux, middle[1], middle[2] + 17.0f * uz}, heading);
  if (!target_pose) return std::unexpected(target_pose.error());
  const float source_yaw = staging::yaw_degrees_of(source_pose->orientation);
  const float target_yaw = staging::yaw_degrees_of(target_pose->orientation);
  // Both yaws are tested here because a refusal after a host write would need a rollback.
  if (!std::isfinite(source_yaw) || !std::isfinite(target_yaw)) return non_finite_yaw();

  if (auto moved = source->set_native_transform(host, *source_pose); !moved) {
    return std::unexpected(Error::of(moved.error()));
  }
  // The source record still holds its old transform at this point, which is what lets the next
  // line put its body back.
  if (auto moved = target->set_native_transform(host, *target_pose); !moved) {
    (void)source->set_native_transform(host, source->transform);
    return std::unexpected(Error::of(moved.error()));
  }
  // Both host moves have succeeded, so the records can now follow without a failure path.
  settle_at(*source, *source_pose, source_yaw);
  settle_at(*target, *target_pose, target_yaw);
  // The harness reads the ram's damage from the shields: no recharge.
  for (PhysicalPlayerShip* ship : {source, target}) {
    ship->shield = 100.0f;
    ship->armor = 100.0f;
    ship->vitality_held = true;
  }
  return {};
}

// Works in two passes over the staged ships: the first moves the host bodies, the second updates
// the ship records. Until the second pass starts, each record keeps its old transform, which
// serves as the rollback copy.
std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> QorvRuntime::stage_sustained_beam_visual_acceptance(
    qorv_host_api::PhysicsWorld& host, std::uint8_t source_slot, std::uint8_t target_slot) {
  namespace beam = sustained_beam_visual_acceptance;
  const auto plan = beam::staging_plan(*this, source_slot, target_slot, beam::kContactProfile);
  if (!plan) return std::unexpected(plan.error());
  const auto staged = beam::collect_staged_ships(*this, *plan);
  if (!staged) return std::unexpected(staged.error());
  // Every yaw is read before any body moves, so a refusal leaves the world
  // as it was.
  std::vector<float> yaws;
  yaws.reserve(staged->size());
  for (const auto& entry : *staged) {
    const float yaw = physical_ship_world::staging::yaw_degrees_of(entry.pose.orientation);
    if (!std::isfinite(yaw)) return non_finite_yaw();
    yaws.push_back(yaw);
  }
  auto* world = worlds_.physical.get();
  for (std::size_t moved = 0; moved < staged->size(); ++moved) {
    const StagedShip& entry = (*staged)[moved];
    PhysicalPlayerShip* ship = ship_in(world, entry.slot);
    if (ship == nullptr) return std::unexpected(Error::of(Error::Kind::MissingPlayer));
    // The empty last field sets the linear velocity to zero, so the body starts at rest.
    const qorv_host_api::PhysicsTransform pose{entry.pose.position, entry.pose.orientation, {}};
    if (auto placed = ship->set_native_transform(host, pose); !placed) {
      // Back in reverse order; those calls' own failures are not reported
      // over this one.
      for (std::size_t k = moved; k-- > 0;) {
        // Only ships moved before the refused one are visited: if the third move fails, `moved` is
        // 2 and k takes 1, then 0.
        if (PhysicalPlayerShip* back = ship_in(world, (*staged)[k].slot)) {
          (void)back->set_native_transform(host, back->transform);
        }
      }
      return std::unexpected(Error::of(placed.error()));
    }
  }
  for (std::size_t k = 0; k < staged->size(); ++k) {
    const StagedShip& entry = (*staged)[k];
    // The pointer needs no check because the pass above already found a ship in every one of these
    // slots.
    PhysicalPlayerShip& ship = *ship_in(world, entry.slot);
    settle_at(ship, {entry.pose.position, entry.pose.orientation, {}}, yaws[k]);
    // Only the target gets fixed shield and armor and a vitality hold; the other staged ships keep
    // what the full reset left them.
    if (entry.slot == plan->target_slot) {
      // The harness counts paid pulses from the shield: no recharge.
      ship.shield = 100.0f;
      ship.armor = 100.0f;
      ship.vitality_held = true;
    }
  }
  return *plan;
}

}  // namespace qorv_runtime
