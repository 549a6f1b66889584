#pragma once
// What a bot's command frame arbitrates and produces: the control channels,
// the authorities of the layers that claim them, the per-channel outcomes of
// a claim, and the finished command with the state that carries over ticks.
#include <cstdint>
#include <string_view>

#include "qorv_simulation_ai/cannon_track.h"

namespace qorv_simulation_ai {

// One byte; the debug names appear in conflict messages.
enum class ControlChannel : std::uint8_t {
  Translation = 0,
  Yaw = 1,
  Target = 2,
  PrimaryWeapon = 3,
  Auxiliary = 4,
  Mission = 5,
  Cannon = 6,
};

// "Translation", "Yaw", ...
std::string_view debug_name(ControlChannel channel);

// Ordered: a larger value outranks a smaller one. Only CollisionRecovery,
// LaunchSafety and LifecycleSafety may claim the exclusive safety surface.
enum class BotCommandAuthority : std::uint8_t {
  StrategicMission = 0,
  TacticalCombat = 1,
  EnergyRecovery = 2,
  ProjectileEvasion = 3,
  CollisionRecovery = 4,
  LaunchSafety = 5,
  Countermeasure = 6,
  LifecycleSafety = 7,
};

// "StrategicMission", "TacticalCombat", ...
std::string_view debug_name(BotCommandAuthority authority);

// What one claim did to one channel.
enum class ClaimOutcome : std::uint8_t {
  Claimed = 0,       // the channel was free
  Replaced = 1,      // a lower authority held it; the new value is stored
  Refused = 2,       // a higher authority holds it; nothing changed
  Agreed = 3,        // the same authority holds the same value
  NotRequested = 4,  // a weapon claim that did not ask for yaw
};

// Translation values.
inline constexpr std::uint8_t kTranslationNone = 0;
inline constexpr std::uint8_t kTranslationForward = 1;
inline constexpr std::uint8_t kTranslationBoost = 2;
inline constexpr std::uint8_t kTranslationReverse = 3;
inline constexpr std::uint8_t kTranslationStrafeNegative = 4;
inline constexpr std::uint8_t kTranslationStrafePositive = 5;
// Yaw values: yaw axis -1, none, +1.
inline constexpr std::uint8_t kYawNegative = 0;
inline constexpr std::uint8_t kYawNone = 1;
inline constexpr std::uint8_t kYawPositive = 2;
inline constexpr std::uint8_t kYawNotClaimed = 255;  // a weapon claim that leaves yaw alone
// Primary-weapon values.
inline constexpr std::uint8_t kPrimaryHoldPlasma = 0;
inline constexpr std::uint8_t kPrimaryHoldShieldBeam = 1;
inline constexpr std::uint8_t kPrimaryRelease = 2;
inline constexpr std::uint8_t kPrimaryCancel = 3;
inline constexpr std::uint8_t kPrimarySuppress = 4;
// Auxiliary values: 0 and 1 a guided launch (bit 0 the warhead) at the roster
// slot in the argument byte, 2 nothing, 4 a decoy flare.
inline constexpr std::uint8_t kAuxiliaryGuidedLaunch = 0;
inline constexpr std::uint8_t kAuxiliaryNothing = 2;
inline constexpr std::uint8_t kAuxiliaryCountermeasure = 4;

// The mission channel's value (32 bits on the command).
struct MissionAction {
  std::uint8_t kind = 0;  // 0 none
  std::uint8_t argument = 0;
  std::uint16_t index = 0;
  bool operator==(const MissionAction&) const = default;
};

// Primary triggers of a finished command.
enum class PrimaryTrigger : std::uint8_t { Idle = 0, Hold = 1, Release = 2, Cancel = 3 };

// Kept by the bot world for one bot across ticks.
struct BotExecutorState {
  std::uint64_t last_sequence = 0;  // the sequence of the last finished frame
  std::uint32_t cancel_serial = 0;  // the serial of the last cancel; 0 before the first
  bool hold_retained = false;       // the last finished frame held the trigger
};

// One tick's command for the player-control world.
struct BotCommand {
  std::uint64_t sequence = 0;
  PrimaryTrigger primary_trigger = PrimaryTrigger::Idle;
  std::uint8_t primary_weapon_mode = 0;  // with Hold: 0 Plasma, 1 ShieldBeam
  std::uint32_t cancel_serial = 0;       // with Cancel: never 0
  CannonTrack cannon;                    // status kCannonNoAim when unclaimed
  MissionAction mission_action;          // kind 0 when unclaimed
  std::uint8_t auxiliary_value = kAuxiliaryNothing;
  std::uint8_t auxiliary_argument = 0;
  std::uint8_t translation = kTranslationNone;
  std::uint8_t yaw = kYawNone;
  bool target_designated = false;
  std::uint8_t target_slot = 0;
};

}  // namespace qorv_simulation_ai
