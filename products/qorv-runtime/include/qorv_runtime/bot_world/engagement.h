#pragma once
// Whom a bot fights and in which posture (Engagement), and the rhythm of its
// plasma trigger (PlasmaCadence). Distances are squared planar distances in
// double precision, truncated to whole numbers; vitality is in permille;
// lock_until counts player-control ticks and next_scan match ticks.
#include <cstdint>
#include <expected>

#include "qorv_runtime/bot_world/tactical_records.h"
#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"
#include "qorv_simulation_ai/bot_command.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/engagement_doctrine.h"

namespace qorv_simulation_ai {
class BotMissionCoordinator;
class TeamDirector;
}  // namespace qorv_simulation_ai

namespace qorv_runtime {

// Fixed per-bot values drawn when the world starts.
struct BotTemperament {
  std::uint32_t doctrine_hold_ticks = 0;  // 72..90
  std::uint16_t temperament_a = 0;        // duel bonus, rocket base score, cadence bypass
  std::uint16_t temperament_b = 0;        // duel caution
  std::uint16_t temperament_c = 0;        // plasma cadence pattern
  std::uint16_t temperament_d = 0;        // vitality floor, permille
  std::uint64_t seed = 0;                 // the battle seed
  bool operator==(const BotTemperament&) const = default;
};

// Engagement modes.
inline constexpr std::uint8_t kEngagementStrategic = 0;
inline constexpr std::uint8_t kEngagementFavourableDuel = 1;
inline constexpr std::uint8_t kEngagementDefensiveIntercept = 2;
inline constexpr std::uint8_t kEngagementDisengage = 3;
inline constexpr std::uint8_t kEngagementRejoin = 4;

struct EngagementDecision {
  bool has_target = false;
  std::uint8_t target_slot = 0;
  bool engaged = false;  // a duel or intercept with the director's permission
  std::uint8_t mode = kEngagementStrategic;
  bool operator==(const EngagementDecision&) const = default;
};

struct EngagementInputs {
  float x = 0.0f;  // the bot's planar position
  float z = 0.0f;
  const BotStructureAttackSnapshot* attack = nullptr;  // the bot's structure attack record
  std::uint8_t roster_slot = 0;
  qorv_simulation_ai::BotRole role = qorv_simulation_ai::BotRole::Builder;
  bool arrived = false;   // the mission arrived this tick
  bool finisher = false;  // the side's latched hangar finisher never asks to engage
};

// Ship-to-ship distances the engagement compares, squared.
inline constexpr std::uint64_t kNearSquared = 22500;       // 150 units: friends and enemies counted
inline constexpr std::uint64_t kInterceptSquared = 15626;  // below: close enough to intercept
inline constexpr std::uint64_t kScanTicks = 15;            // match ticks between candidate scans
inline constexpr std::uint64_t kLockTicks = 240;           // player-control ticks a new target holds

struct Engagement {
  std::uint64_t lock_until = 0;
  std::uint64_t next_scan = 0;
  qorv_simulation_ai::EngagementDoctrine doctrine{};
  BotTemperament temperament{};
  EngagementDecision decision{};  // the last one
  bool has_target = false;
  std::uint8_t target_slot = 0;

  // One tick: picks or keeps the target, weighs the fight, asks `director`
  // for permission and drives the doctrine. The last decision is kept.
  std::expected<EngagementDecision, BotWorldUpdateError> update(const BotTickView& view,
                                                                qorv_simulation_ai::TeamDirector& director,
                                                                qorv_simulation_ai::BotMissionCoordinator& mission,
                                                                const EngagementInputs& inputs);
  // Back to the state of a fresh bot; the temperament and the doctrine's
  // hold span stay.
  void reset();
};

// Trigger intents of the plasma cannon.
inline constexpr std::uint8_t kTriggerHold = 0;
inline constexpr std::uint8_t kTriggerBypass = 1;
inline constexpr std::uint8_t kTriggerRelease = 2;
inline constexpr std::uint8_t kTriggerNone = 4;
// Aim states: on target, pitch not on target, no aim.
inline constexpr std::uint8_t kAimOnTarget = 0;
inline constexpr std::uint8_t kAimPitching = 1;
inline constexpr std::uint8_t kAimNone = 2;

struct PlasmaCadence {
  std::uint64_t ticks = 0;  // the cadence clock
  bool held = false;        // the trigger was held last tick
  bool active = false;      // the cadence ran this frame; cleared when the next frame opens
  bool latched = false;     // the trigger stays held through a pause

  void reset() { *this = PlasmaCadence{}; }
  // The trigger intent for this tick (kTrigger...); the pattern comes from
  // the temperament, the seed and the slot.
  std::expected<std::uint8_t, BotWorldUpdateError> intent(bool bypass, bool fire_wanted, std::uint8_t aim_state,
                                                          const BotTemperament& temperament, std::uint64_t seed,
                                                          std::uint8_t slot);
  // After the bot's command is final: a held frame keeps the rhythm, a
  // charged shield-beam hold or a cancel ends it.
  void finish_frame(const qorv_simulation_ai::BotCommand& command);
  bool operator==(const PlasmaCadence&) const = default;
};

}  // namespace qorv_runtime
