/*
 * Works out where ships stand for a staged shot between two opposing players. The shooter goes
 * above the first staging pad of its team's hangar, its weapon frame is carried from ship space to
 * world space, and the remaining ships are parked in a row off to one side. The functions share
 * one plan: plan_pair creates it, place_weapon adds the weapon, the caller sets the target
 * position, and collect_staged_ships then reads the poses.
 */
#include "qorv_runtime/weapon_staging_plan.h"

#include <cmath>
#include <string_view>

#include "qorv_runtime/qorv_runtime.h"

namespace qorv_runtime::weapon_staging {
namespace {

using Error = PhysicalShipWorldUpdateError;
using physical_ship_world::PhysicalPlayerShip;
using qorv_host_api::PhysicsVector3;

std::unexpected<Error> fail(Error::Kind kind) { return std::unexpected(Error::of(kind)); }

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A NaN armor value compares false, so such a ship counts as out of play.
bool in_play(const PhysicalPlayerShip& ship) { return ship.active && ship.armor > 0.0f; }

const PhysicalPlayerShip* ship_in(const physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                  std::uint8_t slot) {
  // Two cases give null: a slot past the end of the array and a slot with no ship. The returned
  // pointer refers to the world's own entry and holds only while that entry does.
  if (slot >= world.ships.size() || !world.ships[slot]) return nullptr;
  return &*world.ships[slot];
}

// The first hangar on the side the ship's team holds, by the match's side
// assignment.
const qorv_arena_data::ArenaHangar* team_hangar(const qorv_arena_data::PreparedArenaData& arena,
                                                const qorv_simulation::PowerGridMatch& match, bool team_b) {
  const bool swapped = match.network().side_assignment() == qorv_simulation::SideAssignment::Swapped;
  // Team B holds "team-b" unless the sides are swapped. With a swap, team_b true gives true !=
  // true, so "team-a", and team A gets "team-b".
  const std::string_view side = team_b != swapped ? "team-b" : "team-a";
  for (const auto& hangar : arena.hangars) {
    if (hangar.team_slot == side) return &hangar;
  }
  return nullptr;
}

}  // namespace

// Leaves the target position and the weapon at their defaults, since both depend on where the
// shooter ends up.
std::expected<WeaponStagingPlan, Error> plan_pair(const QorvRuntime& runtime, std::uint8_t shooter,
                                                  std::uint8_t target) {
  const auto* world = runtime.physical_world();
  const auto* controls = runtime.player_control();
  const auto* match = runtime.match();
  if (world == nullptr || controls == nullptr || match == nullptr) return fail(Error::Kind::MissingPlayer);
  const PhysicalPlayerShip* shooting = ship_in(*world, shooter);
  const PhysicalPlayerShip* aimed = ship_in(*world, target);
  if (shooting == nullptr || aimed == nullptr || shooter == target || shooting->team_b == aimed->team_b ||
      !in_play(*shooting) || !in_play(*aimed)) {
    return fail(Error::Kind::InvalidAcceptancePair);
  }

  const auto* arena = runtime.arena();
  const auto* hangar = arena != nullptr ? team_hangar(arena->data, *match, shooting->team_b) : nullptr;
  // The height of a pad is optional, and without one there is nothing to lift the shooter from.
  // Only the first pad is looked at, so a later pad with a height does not help.
  if (hangar == nullptr || hangar->staging_pads.empty() || !hangar->staging_pads.front().world_y) {
    return fail(Error::Kind::InvalidAcceptancePosition);
  }
  const auto& pad = hangar->staging_pads.front();
  const PhysicsVector3 lifted{static_cast<float>(pad.world_x), static_cast<float>(*pad.world_y) + kShooterLift,
                              static_cast<float>(pad.world_z)};
  // Tested after the casts and the added lift, so a value that stops being finite in either is
  // caught as well.
  if (!finite(lifted)) return fail(Error::Kind::InvalidAcceptancePosition);

  WeaponStagingPlan plan;
  plan.shooter_slot = shooter;
  plan.shooter.position = lifted;
  plan.target_slot = target;
  plan.ship_slots = controls->ship_count();
  return plan;
}

// Having a roster slot is not enough: the slot must carry a fleet handle, and the match's fleet
// must still resolve it to a ship.
bool shooter_in_fleet(const QorvRuntime& runtime, std::uint8_t slot) {
  const auto* controls = runtime.player_control();
  const auto* match = runtime.match();
  if (controls == nullptr || match == nullptr || slot >= kRosterSlots) return false;
  const auto& player = controls->roster().slots[slot];
  return player.fleet_handle && match->fleet().ship_by_handle(*player.fleet_handle).has_value();
}

// Changes plan.weapon only on success. The shooter's pose must already be final, because the world
// frame is computed from it and is not updated if the shooter moves later.
std::expected<void, Error> place_weapon(const QorvRuntime& runtime, WeaponStagingPlan& plan,
                                        const std::optional<vevo_daza_dove::ShipFrame>& local) {
  if (!local || !shooter_in_fleet(runtime, plan.shooter_slot)) return fail(Error::Kind::InvalidAcceptancePosition);
  const qorv_host_api::PhysicsTransform pose{plan.shooter.position, plan.shooter.orientation, PhysicsVector3{}};
  const auto frame = physics_frame::world_ship_frame(*local, pose);
  if (!frame) return fail(Error::Kind::InvalidAcceptancePosition);
  plan.weapon = *frame;
  return {};
}

std::expected<std::vector<StagedShip>, Error> collect_staged_ships(const QorvRuntime& runtime,
                                                                    const WeaponStagingPlan& plan) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return fail(Error::Kind::MissingPlayer);
  const PhysicsVector3& from = plan.shooter.position;
  std::vector<StagedShip> staged;
  // Counts parked ships, not slots, so empty slots leave no gap. With shooter 0, target 3 and slot
  // 2 empty, slot 1 parks at offset kParkingOffset and slot 4 one kParkingSpacing further along x.
  std::uint32_t parked = 0;
  for (std::size_t slot = 0; slot < world->ships.size(); ++slot) {
    if (!world->ships[slot]) continue;
    StagedPose pose;
    if (slot == plan.shooter_slot) {
      pose = plan.shooter;
    } else if (slot == plan.target_slot) {
      pose = plan.target;
    } else {
      const float along = static_cast<float>(parked) * kParkingSpacing;
      pose.position = {from.x + kParkingOffset + along, from.y, from.z - kParkingOffset};
      if (!finite(pose.position)) return fail(Error::Kind::InvalidAcceptancePosition);
      ++parked;
    }
    // The slot number is stored with the ship because skipped empty slots make the index in this
    // list differ from it.
    staged.push_back({*world->ships[slot], pose, static_cast<std::uint8_t>(slot)});
  }
  return staged;
}

}  // namespace qorv_runtime::weapon_staging
