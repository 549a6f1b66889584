#pragma once
// The event sink of the authoritative host step and the resolution of the
// projectile contacts after it. During the step every collision of a plasma
// round or guided rocket becomes a pending contact of that projectile, and
// everything else (ship collisions, body updates) goes to the physical
// world's half of the sink. After the step the plasma rounds and then the
// rockets are resolved in pool order, each one's contacts nearest first:
// shield and armour damage on ships, structure and hangar damage through
// match commands, deployable damage, eliminations with their reward and
// record, impact events and retirements. Borrows everything for one step;
// allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_host_api/physics_events.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_step.h"
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {

class RuntimePhysicsEvents final : public qorv_host_api::PhysicsEventSink {
 public:
  // Works on the step's world, match, weapon worlds and combat record.
  explicit RuntimePhysicsEvents(PhysicalStepContext& context) : context_(context), physical_(context) {}

  void body_updated(const qorv_host_api::PhysicsBodyUpdate& update) override { physical_.body_updated(update); }
  // Plasma against anything but plasma, then guided against anything but a
  // projectile, becomes a pending contact of that projectile; pairs of two
  // plasma rounds or two rockets are ignored; the rest is the physical
  // world's.
  void collision(const qorv_host_api::PhysicsCollision& collision) override;

  // The first error of the physical world's collisions during the step.
  const std::optional<PhysicalShipWorldUpdateError>& first_error() const { return physical_.first_error(); }

  // Plasma rounds in pool order, each until it is retired or has no contact
  // left. The first error ends it; what was resolved stays.
  std::expected<void, PlasmaWeaponWorldUpdateError> resolve_plasma_contacts();
  // Guided rockets the same way: an unarmed rocket retires on contact, an
  // armed one detonates on a ship, the arena or a structure it damages.
  std::expected<void, GuidedWeaponWorldUpdateError> resolve_guided_contacts();

 private:
  std::expected<void, PlasmaWeaponWorldUpdateError> resolve_plasma_hull(std::uint8_t projectile, std::size_t target,
                                                                        const PlasmaVector3& position);

  PhysicalStepContext& context_;
  PhysicalEvents physical_;
};

using ShipSlots = std::array<std::optional<physical_ship_world::PhysicalPlayerShip>, kRosterSlots>;

// The player identifier of the first present ship slot whose fleet handle is
// `actor`; MissingPlayer without one.
std::expected<std::uint8_t, PlasmaWeaponWorldUpdateError> owner_player_id(const ShipSlots& ships, std::uint8_t actor);

// A plasma round meets the shield of ship `target`. Nothing for a ship that
// is down, inactive or the round's own; a team-mate absorbs the round
// without damage; an enemy's standing shield takes what it holds of the
// round's remaining damage, recorded as a Shield impact, and a round left
// with nothing retires. MissingPlayer without an owner or a target ship.
std::expected<void, PlasmaWeaponWorldUpdateError> resolve_player_shield_collision(
    AuthoritativePlasmaWeaponWorld& world, ShipSlots& ships, const qorv_simulation::PowerGridMatch& match,
    std::uint8_t projectile, std::size_t target, const PlasmaVector3& position);

// One structure (kind 5) or hangar (kind 6) damage command submitted on
// behalf of the firing ship.
struct StrategicDamageCommand {
  bool hangar = false;
  std::uint16_t socket = 0;   // structures
  std::uint8_t side = 0;      // hangars: the physical side, 0 A or 1 B
  std::uint32_t damage = 0;   // milli-units
};

namespace plasma_strategic_contacts {
// The command with the firing ship's actor id and the match's next sequence
// (1 once the last one passed 2^63 - 2); the outcome, or none when the match
// refused it. MissingStrategicShip without the firing ship.
std::expected<std::optional<qorv_simulation::MatchCommandOutcome>, PlasmaWeaponWorldUpdateError> apply_damage(
    qorv_simulation::PowerGridMatch& match, std::uint8_t actor, qorv_simulation::Team team,
    const StrategicDamageCommand& command);
}  // namespace plasma_strategic_contacts

namespace guided_weapon_contacts {
// The same for a rocket, with the guided world's MissingStrategicShip.
std::expected<std::optional<qorv_simulation::MatchCommandOutcome>, GuidedWeaponWorldUpdateError>
apply_strategic_damage(qorv_simulation::PowerGridMatch& match, qorv_simulation::Team team, std::uint8_t actor,
                       const StrategicDamageCommand& command);
}  // namespace guided_weapon_contacts

}  // namespace qorv_runtime
