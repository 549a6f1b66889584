#pragma once
// BotFrame: one bot's command for one tick, arbitrated between the layers of
// the bot world. Each layer claims channels with its authority: a free
// channel is taken, a lower holder is replaced, a higher holder refuses (not
// an error), and an equal holder must ask for the same value or the claim is
// a conflict. A claim over several channels is all or nothing. finish() turns
// the frame into the command and advances the bot's trigger state.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_command.h"
#include "qorv_simulation_ai/bot_executor_error.h"
#include "qorv_simulation_ai/cannon_track.h"

namespace qorv_simulation_ai {

// What a weapon layer asks for in one claim.
struct WeaponClaim {
  CannonTrack cannon;
  std::uint8_t primary = kPrimarySuppress;
  std::uint8_t yaw = kYawNotClaimed;  // kYawNotClaimed leaves the yaw channel alone
  std::uint8_t target_designate = 0;  // 0 or 1
  std::uint8_t target_slot = 0;       // roster slot when designating
};

// A planar steering answer: the cosine between forward and the wanted
// direction, and the signed sideways component (> 0: the side yaw value 0
// turns toward).
struct Steering {
  float alignment = 0.0f;
  float turn = 0.0f;
};

class BotFrame {
 public:
  // The holder of one channel; the authority means something only while
  // claimed.
  struct Held {
    bool claimed = false;
    BotCommandAuthority authority = BotCommandAuthority::StrategicMission;
  };
  struct Channels {
    Held translation_held;
    std::uint8_t translation = kTranslationNone;
    Held yaw_held;
    std::uint8_t yaw = kYawNone;
    Held target_held;
    std::uint8_t target_designate = 0;
    std::uint8_t target_slot = 0;
    Held primary_held;
    std::uint8_t primary = kPrimarySuppress;
    Held auxiliary_held;
    std::uint8_t auxiliary = kAuxiliaryNothing;
    std::uint8_t auxiliary_argument = 0;
    Held mission_held;
    MissionAction mission;
    Held cannon_held;
    CannonTrack cannon;
  };

  // Opens the frame with every channel free and the sequence after the
  // state's last one. The state must outlive the frame.
  static std::expected<BotFrame, BotExecutorError> begin(BotExecutorState& state);

  // Translation (reverse, else forward when aligned beyond 0.2, else none)
  // and yaw (none beyond 0.92, else toward the turn).
  std::expected<std::array<ClaimOutcome, 2>, BotExecutorError> claim_navigation(BotCommandAuthority authority,
                                                                                bool reverse, float alignment,
                                                                                float turn);
  // The translation channel alone with `translation` (kTranslation...).
  std::expected<ClaimOutcome, BotExecutorError> claim_movement(BotCommandAuthority authority,
                                                               std::uint8_t translation);
  // The primary-weapon channel alone with `primary` (kPrimary...).
  std::expected<ClaimOutcome, BotExecutorError> claim_trigger(BotCommandAuthority authority, std::uint8_t primary);
  // The yaw of claim_navigation alone.
  std::expected<ClaimOutcome, BotExecutorError> claim_navigation_yaw(BotCommandAuthority authority, float alignment,
                                                                     float turn);
  // Navigation (without steering: reverse or none, no yaw) with the primary
  // weapon suppressed and no auxiliary launch.
  std::expected<void, BotExecutorError> claim_navigation_with_weapon_suppression(BotCommandAuthority authority,
                                                                                 std::optional<Steering> steering,
                                                                                 bool reverse);
  // Yaw (when asked), target, primary weapon and cannon.
  std::expected<std::array<ClaimOutcome, 4>, BotExecutorError> claim_weapon(BotCommandAuthority authority,
                                                                            const WeaponClaim& claim);
  std::expected<ClaimOutcome, BotExecutorError> claim_mission(BotCommandAuthority authority, MissionAction action);
  std::expected<ClaimOutcome, BotExecutorError> claim_auxiliary(BotCommandAuthority authority, std::uint8_t value,
                                                                std::uint8_t argument);
  // Every channel at once: the given translation and yaw, no target, weapon
  // suppressed, no launch, no mission, no cannon aim. Only the safety
  // authorities may claim it.
  std::expected<std::array<ClaimOutcome, 7>, BotExecutorError> claim_safety(BotCommandAuthority authority,
                                                                            std::uint8_t yaw,
                                                                            std::uint8_t translation);

  // Closes the frame into the command. A release needs the hold retained by
  // the previous command; a frame that neither holds nor releases cancels a
  // retained hold with the next cancel serial. On failure the state is
  // unchanged.
  std::expected<BotCommand, BotExecutorError> finish();

  std::uint64_t sequence() const { return sequence_; }

  // What the frame holds: per channel whether it is claimed, by which
  // authority, and the value.
  const Channels& channels() const { return channels_; }

 private:
  class ClaimSequence;
  explicit BotFrame(BotExecutorState& state, std::uint64_t sequence) : state_(&state), sequence_(sequence) {}

  BotExecutorState* state_;
  std::uint64_t sequence_;
  Channels channels_;
};

}  // namespace qorv_simulation_ai
