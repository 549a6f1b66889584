/*
 * Builds the text line describing a bot's current attack on a structure. It gathers the ship's
 * position and vitality from the physical world, and its energy and the target's condition from
 * the match, then hands them to attack_line for the wording. It only reads the runtime. If any
 * needed piece is absent, the result is no line rather than a partial one.
 */
#include "qorv_runtime/bot_attack_line.h"

#include "qorv_runtime/bot_world/liveness.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_runtime {

namespace {

namespace ai = qorv_simulation_ai;

// Defending a hangar counts as well as attacking one.
bool hangar_target(const ai::ObjectiveTarget& target) {
  return target.kind == ai::ObjectiveTargetKind::AttackHangar || target.kind == ai::ObjectiveTargetKind::DefendHangar;
}

}  // namespace

std::optional<std::string> bot_attack_line(const QorvRuntime& runtime, const BotPilotSnapshot& pilot,
                                           std::uint8_t slot, std::uint64_t tick) {
  if (!pilot.structure_attack) return std::nullopt;
  const auto* world = runtime.physical_world();
  const auto* match = runtime.match();
  if (world == nullptr || match == nullptr || slot >= world->ships.size() || !world->ships[slot]) return std::nullopt;
  const auto ship = physical_ship_world::snapshot(*world, slot);
  if (!ship) return std::nullopt;
  // The physical world's slot and the match's fleet are joined by the fleet handle.
  const auto fleet = match->fleet().ship_by_handle(world->ships[slot]->fleet_handle);
  if (!fleet) return std::nullopt;

  BotAttackSurroundings around;
  const auto& position = ship->transform.position;
  around.position = {position.x, position.y, position.z};
  around.shield = ship->shield;
  around.armor = ship->armor;
  around.energy = fleet->energy;
  const auto& network = match->network();
  const auto& target = pilot.structure_attack->target;
  if (target.has_socket()) {
    // A socket without a relay shield ends the line here, before the socket array is indexed.
    const auto shield = network.relay_shield(target.socket);
    if (!shield) return std::nullopt;
    const auto& socket = network.sockets()[target.socket];
    around.target_hull = socket.hull;
    around.target_shield = socket.shield;
    // Left at its default when no other socket screens this one.
    if (shield->screened_by) around.support_socket = static_cast<std::int32_t>(*shield->screened_by);
  } else if (hangar_target(target)) {
    const auto side = static_cast<std::size_t>(target.side);
    if (side >= network.hangars().size()) return std::nullopt;
    around.target_hull = network.hangars()[side].integrity;
    // Asked for at the match's own tick, not the tick passed in, which only goes to attack_line.
    around.hangar_defence = qorv_simulation::defence_word(network.hangar_defence(side, match->tick()));
  } else {
    return std::nullopt;
  }
  return attack_line(*pilot.structure_attack, around, slot, tick);
}

}  // namespace qorv_runtime
