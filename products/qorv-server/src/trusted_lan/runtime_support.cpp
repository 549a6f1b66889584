/*
 * Two read-only helpers over the runtime's worlds: one tells whether two ships are set up for a
 * guided launch, the other prints a ship's position.
 */
#include "qorv_server/trusted_lan/runtime_support.h"

#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"

#include "log_text.h"

namespace qorv_server::trusted_lan {

namespace {

// More materialised ticks than this and the ship flies.
constexpr std::uint16_t kFlyingAfterTicks = 299;

}  // namespace

// Every check must pass, in this order: the worlds exist, both ships fly, the teams differ, and
// the attacker's launcher exists with its trigger released.
bool guided_acceptance_pair_is_ready(const qorv_runtime::QorvRuntime& runtime, std::uint8_t attacker,
                                     std::uint8_t target) {
  const auto* world = runtime.physical_world();
  const auto* guided = runtime.guided_world();
  if (world == nullptr || runtime.combat_world() == nullptr || guided == nullptr) return false;
  if (attacker >= qorv_runtime::kRosterSlots || attacker == target) return false;
  for (const std::uint8_t slot : {attacker, target}) {
    const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, slot);
    // Writing the armor test as a negated comparison also rejects NaN. 299 elapsed ticks still
    // fail and 300 pass.
    if (!ship || !ship->active || !(ship->armor > 0.0f) || ship->materialization_elapsed_ticks <= kFlyingAfterTicks) {
      return false;
    }
  }
  // The loop has already found a snapshot for both slots, so both ship entries are read only after
  // that.
  if (world->ships[attacker]->team_b == world->ships[target]->team_b) return false;
  const auto& launcher = guided->player(attacker);
  return launcher.has_value() && !launcher->trigger_held;
}

// A missing world and a missing snapshot both give "None".
std::string optional_ship_position(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  const auto* world = runtime.physical_world();
  const auto ship = world != nullptr ? qorv_runtime::physical_ship_world::snapshot(*world, slot) : std::nullopt;
  if (!ship) return "None";
  const auto& p = ship->transform.position;
  return "Some([" + decimal(p.x) + ", " + decimal(p.y) + ", " + decimal(p.z) + "])";
}

}  // namespace qorv_server::trusted_lan
