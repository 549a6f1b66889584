#pragma once
// A structure attack's claims on the bot's command frame: moving without
// shooting toward a point (claim_suppressed_navigation), the finisher's way
// to the capture approach of a disabled enemy hangar (claim_disabled_hangar),
// and the execution of a planned sortie by phase (StructureAttack::execute):
// staging, approaching, spreading when a friend blocks the line, holding
// the firing position and shooting, withdrawing.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/bot_world/engagement.h"
#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_runtime/bot_world/weapon_geometry.h"
#include "qorv_simulation_ai/navigation_point.h"

namespace qorv_simulation_ai {
class BotFrame;
class Navigator;
}  // namespace qorv_simulation_ai

namespace qorv_runtime::structure_attack {

struct SuppressedNavigationRequest {
  RouteContext route;
  float radius = 0.0f;  // arrival radius, units
  std::optional<qorv_simulation_ai::NavigationPoint> destination;
  bool brake = false;  // stop early rather than overshoot
};

// The sortie as planned for this tick.
struct StructureAttackPlan {
  qorv_simulation_ai::NavigationPoint aim{};  // the target's planar aim point
  std::uint8_t member = 0;                    // 0 is the squad's first member
  std::optional<qorv_simulation_ai::NavigationPoint> withdraw_point;
  std::optional<qorv_simulation_ai::NavigationPoint> lane;  // staging starts from it
  std::optional<qorv_simulation_ai::NavigationPoint> firing_position;
  weapon_geometry::WeaponSolution weapon{};
  std::uint32_t spread = 240;
  bool committed = false;  // the sortie commit latch
  bool at_firing_position = false;
  std::uint8_t phase = kAttackStage;  // any value above fire withdraws
};

// What the trigger cadence of a firing bot reads.
struct CadenceInputs {
  const BotTemperament* temperament = nullptr;
  std::uint64_t seed = 0;
};

// Arrival and braking of the sortie's moves.
inline constexpr float kFiringRadius = 2.0f;
inline constexpr float kStagingRadius = 10.0f;
inline constexpr float kFallbackRadius = 12.0f;
inline constexpr float kCaptureApproachShare = 0.35f;  // of the capture radius

// Moves toward the destination with the weapons suppressed (no movement
// without one, or inside the radius unless braking says stop); with braking
// the hard stop is set once the closing speed would carry the bot past.
std::expected<void, BotWorldUpdateError> claim_suppressed_navigation(qorv_simulation_ai::BotFrame& frame,
                                                                     qorv_simulation_ai::Navigator& navigator,
                                                                     const BotTickView& view,
                                                                     const SuppressedNavigationRequest& request);

// The side's latched finisher flies to one tile before the disabled hangar
// toward the arena's centre; any other bot to the fallback point.
struct DisabledHangarTarget {
  bool hangar = false;
  qorv_simulation_ai::NavigationPoint position{};
};
std::expected<void, BotWorldUpdateError> claim_disabled_hangar(
    qorv_simulation_ai::BotFrame& frame, qorv_simulation_ai::Navigator& navigator, const BotTickView& view,
    const RouteContext& route, bool finisher, const DisabledHangarTarget& target,
    std::optional<qorv_simulation_ai::NavigationPoint> fallback);

struct StructureAttack {
  // The claims of the plan's phase for the bot in `slot`; the record's
  // commit latch is cleared on withdrawal and its fire corridor hold set
  // while the bot holds its firing position and shoots.
  static std::expected<void, BotWorldUpdateError> execute(std::uint8_t slot, BotStructureAttackSnapshot& record,
                                                          qorv_simulation_ai::BotFrame& frame,
                                                          qorv_simulation_ai::Navigator& navigator,
                                                          const BotTickView& view, const RouteContext& route,
                                                          const StructureAttackPlan& plan, PlasmaCadence& cadence,
                                                          const CadenceInputs& cadence_inputs);
};

}  // namespace qorv_runtime::structure_attack
