#pragma once
// The tactical layer of one bot in one tick: after the safety layer, the
// engagement decision and the threat selection, it may claim the bot's
// command frame for a disengagement, a structure attack or a fight, and for
// dodging an incoming projectile. Each claim's failures carry the text of
// the claim that failed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/bot_world/navigation_helpers.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/bot_role.h"

namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}
namespace qorv_simulation_ai {
class BotMissionCoordinator;
class Navigator;
class TeamDirector;
}  // namespace qorv_simulation_ai

namespace qorv_runtime::planning::tactical {

struct TacticalInputs {
  const BotTickView* view = nullptr;
  float x = 0.0f;  // the bot's planar position
  float z = 0.0f;
  RouteContext route{};  // the navigator's view and the bot's position
  EngagementDecision decision{};
  std::optional<Threat> threat;  // the incoming projectile selected this tick
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch* scratch = nullptr;  // the bot world's
};

struct CombatInputs {
  const BotTemperament* temperament = nullptr;
  std::uint64_t seed = 0;
  std::uint8_t slot = 0;
  qorv_simulation_ai::Navigator* navigator = nullptr;
  Engagement* engagement = nullptr;
  BotTacticalLayer* tactical = nullptr;  // the sortie record and the evasion state
  EnergyRecoveryState* energy_recovery = nullptr;
  PlasmaCadence* cadence = nullptr;
  std::uint8_t roster_slot = 0;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  bool finisher = false;  // the side's latched hangar finisher
};

// The texts the claims' failures carry.
inline constexpr std::string_view kDisengagementClaim = "disengagement claim";
inline constexpr std::string_view kStructureAttackClaim = "structure attack claim";
inline constexpr std::string_view kProjectileEvasionClaim = "projectile evasion claim";
inline constexpr std::string_view kCombatClaim = "combat claim";
inline constexpr std::string_view kCombatWeaponGeometry = "combat weapon geometry";
inline constexpr std::string_view kCombatSourceStrategicShip = "combat source strategic ship";
inline constexpr std::string_view kTacticalComposition = "tactical composition";

// Ranges of the fight, squared planar units.
inline constexpr std::uint64_t kFireRangeSquaredBound = 50626;  // below: 225 units and nearer
inline constexpr std::uint64_t kBypassRangeSquared = 90000;     // 300 units
inline constexpr std::uint64_t kCloseRangeSquared = 5184;       // 72 units: stop thrusting
// A disengaging bot retreats this far from its target per waypoint.
inline constexpr float kRetreatDistance = 135.0f;
// A dodge moves this far sideways, within fewer grid cells than this.
inline constexpr float kDodgeDistance = 84.0f;
inline constexpr std::int64_t kDodgeCellLimit = 5;

// The dodge side of the bot in `slot` against projectile `threat`: bit 0 of
// the SplitMix mix of the slot, the seed and the threat; 0 dodges to side -1
// (strafe +1), 1 to side +1 (strafe -1).
std::uint8_t dodge_side(std::uint64_t seed, std::uint8_t slot, std::uint32_t threat);

// Claims the bot's tactical channels of `frame` for this tick: at most one of
// a disengagement, a structure attack or a fight, then a dodge of the
// incoming projectile, which outranks them. A failure carries the text of
// the claim it came from.
std::expected<void, BotWorldUpdateError> claim_tactical(qorv_simulation_ai::BotFrame& frame,
                                                        qorv_simulation_ai::TeamDirector& director,
                                                        qorv_simulation_ai::BotMissionCoordinator& mission,
                                                        const TacticalInputs& inputs, const CombatInputs& combat);

}  // namespace qorv_runtime::planning::tactical
