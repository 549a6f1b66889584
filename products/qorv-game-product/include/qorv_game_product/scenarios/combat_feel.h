#pragma once
// The combat-feel duel as the client sees it, and the cockpit lifecycle
// that rides on the same duel. The in-process authority stages four plasma
// shots on the local ship and a death; the client watches what is
// presented (impact effects, damage pulses, camera kick, audio cues, kill
// camera, debris), acknowledges each stage to the authority and prints the
// verdict. The cockpit lifecycle checks on every published frame that the
// cockpit follows the life of its ship. Main thread only.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_game_product/scenarios/scenario_drivers.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_presentation {
struct PresentationFrame;
struct PaintCommand;
}  // namespace qorv_presentation

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::combat_feel {

// The duel's stages, in order; their names print in failure lines.
enum class Stage : std::uint8_t {
  Baseline = 0,
  AwaitShield = 1,
  AwaitShieldRecovery = 2,
  AwaitCrossover = 3,
  AwaitCrossoverRecovery = 4,
  AwaitArmor = 5,
  AwaitArmorRecovery = 6,
  AwaitDeath = 7,
  AwaitRespawn = 8,
  RespawnSettle = 9,
  Complete = 10,
};
std::string_view stage_name(Stage stage);

struct CombatFeelState {
  std::uint64_t total_frames = 0;
  std::uint64_t hero_debris_peak = 0;
  std::uint32_t stage_frames = 0;
  float shield_pulse_at_shield = 0.0f;
  float armor_pulse_at_armor = 0.0f;
  float camera_strength_at_shield = 0.0f;
  float camera_strength_at_armor = 0.0f;
  bool baseline_logged = false;
  Stage stage = Stage::Baseline;
  std::uint8_t last_readiness = 0;
};

enum class CockpitLifecyclePhase : std::uint8_t {
  Baseline = 0,
  AwaitDamage = 1,
  AwaitRespawn = 2,
  RespawnChase = 3,
  ChaseHold = 4,
  Reentry = 5,
  Settled = 6,
};
enum class CockpitLifecycleMode : std::uint8_t { Disabled, Armed, Observing };

struct CockpitLifecycleState {
  CockpitLifecycleMode mode = CockpitLifecycleMode::Disabled;
  std::uint64_t last_generation = 0;
  bool victim_latched = false;
  std::uint8_t victim_slot = 0;
  std::uint16_t phase_frames = 0;
  std::uint16_t baseline_streak = 0;
  std::uint16_t residency_wait = 0;
  bool shield_damage_seen = false;
  bool hull_damage_seen = false;
  bool passed = false;
  CockpitLifecyclePhase phase = CockpitLifecyclePhase::Baseline;
};

// Both slots of the duel.
struct CombatFeelSlots {
  CombatFeelState feel;
  CockpitLifecycleState cockpit;
};

// Arms both slots for the launch's frontend scenario (the cockpit only for
// "cockpit-lifecycle-v1") and resets the presentation's and the relay's
// evidence and the relay's vitality re-base notice.
void begin_combat_feel_acceptance(GameApplication& app, CombatFeelSlots& slots);
// The frontend command shaper of "combat-feel-v1" and
// "cockpit-lifecycle-v1"; `playing`: the lobby phase is "playing".
ShaperAnswer prepare_combat_feel_command(GameApplication& app, CombatFeelSlots& slots, LiveCommand& command,
                                         bool playing);
// The duel's observer, once a frame after the world presentation; failures
// end the update with 84.
std::expected<void, std::uint32_t> advance_combat_feel_acceptance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  CombatFeelSlots& slots);
// The cockpit lifecycle's report after the publication; failures end the
// update with 84.
std::expected<void, std::uint32_t> report_cockpit_lifecycle(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            CombatFeelSlots& slots);

// The paint commands that draw a radar dot: rectangles of 6 x 6 with
// corner radius 3 and no outline.
std::size_t cockpit_radar_dot_count(std::span<const qorv_presentation::PaintCommand> commands);
// Whether any interface text of `frame` begins with `prefix`.
bool frame_text_begins_with(const qorv_presentation::PresentationFrame& frame, std::string_view prefix);

}  // namespace qorv_game_product::combat_feel
