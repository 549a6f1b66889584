/*
 * Collects one frame's control claims from competing authorities and turns them into a single bot
 * command. Each channel remembers its value and who holds it, and arbitrate decides whether a new
 * claim takes, keeps or conflicts with it. Claims spanning several channels go through
 * ClaimSequence, which undoes them together on a conflict. begin picks the sequence number, the
 * claim methods fill the channels, and finish resolves the weapon trigger against the state
 * retained from earlier frames. That state is written by finish alone, so begin a new frame after
 * finishing the previous one.
 */
#include "qorv_simulation_ai/bot_frame.h"

#include <limits>

#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

using Held = BotFrame::Held;

// Single-precision thresholds of the navigation values.
constexpr float kForwardAlignment = 0.2f;  // 0x3E4CCCCD: drive forward beyond this
constexpr float kNoYawAlignment = 0.92f;   // 0x3F6B851F: stop turning beyond this

// Reverse wins whatever the alignment. Otherwise the bot drives only when roughly facing its goal:
// 0.5 drives forward, while 0.1 or NaN gives no translation.
std::uint8_t navigation_translation(bool reverse, float alignment) {
  if (reverse) return kTranslationReverse;
  return alignment > kForwardAlignment ? kTranslationForward : kTranslationNone;
}

// The yaw command has the opposite sign to turn. An alignment between 0.2 and 0.92 therefore
// drives and turns at once, while a higher one drives straight.
std::uint8_t navigation_yaw(float alignment, float turn) {
  if (alignment > kNoYawAlignment) return kYawNone;
  if (turn > 0.0f) return kYawNegative;
  if (turn < 0.0f) return kYawPositive;
  return kYawNone;  // 0 or NaN
}

// Without a designation the slots do not matter. A designate value above 1 matches nothing, not
// even itself, so repeating it at equal authority is a conflict.
bool same_target(std::uint8_t designate, std::uint8_t slot, std::uint8_t held_designate, std::uint8_t held_slot) {
  return (designate == 0 && held_designate == 0) || (designate == 1 && held_designate == 1 && slot == held_slot);
}

bool same_primary(std::uint8_t value, std::uint8_t held) {
  if (value < 2 && held < 2) return (value & 1) == (held & 1);
  return value >= 2 && held >= 2 && value == held;
}

// Guided launches (0 and 1) are one variant; every other value its own.
std::uint8_t auxiliary_variant(std::uint8_t value) { return value < 2 ? 0 : value; }

// The argument counts only for values 0 and 1. Two claims of the same higher value agree even if
// their arguments differ, and the one stored first remains.
bool same_auxiliary(std::uint8_t value, std::uint8_t argument, std::uint8_t held, std::uint8_t held_argument) {
  if (auxiliary_variant(value) != auxiliary_variant(held)) return false;
  if (value >= 2) return true;
  return (value & 1) == (held & 1) && argument == held_argument;
}

// Kind 0 compares no further fields, kind 1 compares argument and index, and other kinds ignore
// the index.
bool same_mission(MissionAction value, MissionAction held) {
  if (value.kind != held.kind) return false;
  if (value.kind == 0) return true;
  if (value.kind == 1) return value.argument == held.argument && value.index == held.index;
  return value.argument == held.argument;
}

// Numeric comparison: -0 equals +0 and NaN matches nothing.
bool same_cannon(const CannonTrack& value, const CannonTrack& held) {
  // Two tracks without an aim agree whatever their commands and pitches hold.
  if (value.status == kCannonNoAim && held.status == kCannonNoAim) return true;
  return value.status == held.status && value.command == held.command && value.target_pitch == held.target_pitch;
}

// The arbitration of one channel. On Claimed or Replaced the caller stores
// the value.
std::expected<ClaimOutcome, BotExecutorError> arbitrate(Held& held, ControlChannel channel,
                                                        BotCommandAuthority authority, bool same_value) {
  // The first claim takes the channel at any authority, and same_value is not consulted.
  if (!held.claimed) {
    held = {true, authority};
    return ClaimOutcome::Claimed;
  }
  // Rank is the numeric order of the authority enumeration, so reordering its enumerators changes
  // who wins. A refused claim changes nothing and is not an error.
  if (authority < held.authority) return ClaimOutcome::Refused;
  // A higher authority takes over even with an equal value, so later claims are measured against
  // the higher rank.
  if (authority > held.authority) {
    held.authority = authority;
    return ClaimOutcome::Replaced;
  }
  if (same_value) return ClaimOutcome::Agreed;
  // Reached only by equal authorities that disagree. The holder and value stay as they were, so a
  // claim on a single channel needs no rollback.
  return std::unexpected(BotExecutorError{BotExecutorErrorKind::Conflict, channel, authority});
}

bool stores(ClaimOutcome outcome) { return outcome == ClaimOutcome::Claimed || outcome == ClaimOutcome::Replaced; }

using Channels = BotFrame::Channels;

std::expected<ClaimOutcome, BotExecutorError> claim_translation(Channels& c, BotCommandAuthority a,
                                                                std::uint8_t value) {
  // The comparison uses the stored value before any write; the other channel helpers follow the
  // same order of compare, arbitrate, store.
  auto outcome = arbitrate(c.translation_held, ControlChannel::Translation, a, value == c.translation);
  if (outcome && stores(*outcome)) c.translation = value;
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_yaw(Channels& c, BotCommandAuthority a, std::uint8_t value) {
  auto outcome = arbitrate(c.yaw_held, ControlChannel::Yaw, a, value == c.yaw);
  if (outcome && stores(*outcome)) c.yaw = value;
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_target(Channels& c, BotCommandAuthority a, std::uint8_t designate,
                                                           std::uint8_t slot) {
  auto outcome = arbitrate(c.target_held, ControlChannel::Target, a,
                           same_target(designate, slot, c.target_designate, c.target_slot));
  // Designation and slot are stored together, so a refused claim cannot leave one bot's choice
  // paired with another's slot.
  if (outcome && stores(*outcome)) {
    c.target_designate = designate;
    c.target_slot = slot;
  }
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_primary(Channels& c, BotCommandAuthority a, std::uint8_t value) {
  auto outcome = arbitrate(c.primary_held, ControlChannel::PrimaryWeapon, a, same_primary(value, c.primary));
  if (outcome && stores(*outcome)) c.primary = value;
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_auxiliary_channel(Channels& c, BotCommandAuthority a,
                                                                      std::uint8_t value, std::uint8_t argument) {
  auto outcome = arbitrate(c.auxiliary_held, ControlChannel::Auxiliary, a,
                           same_auxiliary(value, argument, c.auxiliary, c.auxiliary_argument));
  if (outcome && stores(*outcome)) {
    c.auxiliary = value;
    c.auxiliary_argument = argument;
  }
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_mission_channel(Channels& c, BotCommandAuthority a,
                                                                    MissionAction value) {
  auto outcome = arbitrate(c.mission_held, ControlChannel::Mission, a, same_mission(value, c.mission));
  if (outcome && stores(*outcome)) c.mission = value;
  return outcome;
}

std::expected<ClaimOutcome, BotExecutorError> claim_cannon(Channels& c, BotCommandAuthority a,
                                                           const CannonTrack& value) {
  auto outcome = arbitrate(c.cannon_held, ControlChannel::Cannon, a, same_cannon(value, c.cannon));
  if (outcome && stores(*outcome)) c.cannon = value;
  return outcome;
}

// claim_safety accepts these three authorities alone; Countermeasure ranks among them by name but
// is turned away.
bool is_safety(BotCommandAuthority authority) {
  return authority == BotCommandAuthority::CollisionRecovery || authority == BotCommandAuthority::LaunchSafety ||
         authority == BotCommandAuthority::LifecycleSafety;
}

}  // namespace

std::expected<BotFrame, BotExecutorError> BotFrame::begin(BotExecutorState& state) {
  // Refuses to wrap to 0, which would break the rising order of sequences.
  if (state.last_sequence == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(BotExecutorError{BotExecutorErrorKind::SequenceOverflow});
  }
  // The number is only reserved in the frame. An abandoned frame leaves last_sequence unchanged,
  // and its number is used again.
  return BotFrame(state, state.last_sequence + 1);
}

// A claim over several channels runs each step in order; the first conflict
// restores the whole frame as it was before the call.
class BotFrame::ClaimSequence {
 public:
  // Takes the snapshot at construction, so it must be created before the first claim it is to
  // cover.
  explicit ClaimSequence(Channels& channels) : channels_(channels), saved_(channels) {}

  // Records one step's outcome in `slot`; false, with the frame restored,
  // on a conflict. Chain the steps with && so none runs after a failure.
  bool step(ClaimOutcome& slot, std::expected<ClaimOutcome, BotExecutorError> outcome) {
    // The claim has already run as an argument by the time this is reached, so restoring the
    // snapshot undoes it along with the earlier steps. Only a conflict fails; a Refused outcome is
    // recorded and the sequence goes on.
    if (!outcome) {
      channels_ = saved_;
      error_ = outcome.error();
      return false;
    }
    slot = *outcome;
    return true;
  }
  std::unexpected<BotExecutorError> failure() const { return std::unexpected(error_); }

 private:
  // Refers to the frame's own channels, so the sequence must not outlive the frame.
  Channels& channels_;
  const Channels saved_;
  BotExecutorError error_;
};

// Translation and yaw are arbitrated separately: one may be Refused while the other is Claimed,
// and the caller must look at both outcomes.
std::expected<std::array<ClaimOutcome, 2>, BotExecutorError> BotFrame::claim_navigation(BotCommandAuthority authority,
                                                                                        bool reverse, float alignment,
                                                                                        float turn) {
  ClaimSequence claim(channels_);
  std::array<ClaimOutcome, 2> outcomes{};
  const bool done =
      claim.step(outcomes[0], claim_translation(channels_, authority, navigation_translation(reverse, alignment))) &&
      claim.step(outcomes[1], claim_yaw(channels_, authority, navigation_yaw(alignment, turn)));
  if (!done) return claim.failure();
  return outcomes;
}

std::expected<ClaimOutcome, BotExecutorError> BotFrame::claim_movement(BotCommandAuthority authority,
                                                                       std::uint8_t translation) {
  return claim_translation(channels_, authority, translation);
}

std::expected<ClaimOutcome, BotExecutorError> BotFrame::claim_trigger(BotCommandAuthority authority,
                                                                      std::uint8_t primary) {
  return claim_primary(channels_, authority, primary);
}

std::expected<ClaimOutcome, BotExecutorError> BotFrame::claim_navigation_yaw(BotCommandAuthority authority,
                                                                             float alignment, float turn) {
  // Leaves translation unclaimed, for callers that turn without asking for a drive.
  return claim_yaw(channels_, authority, navigation_yaw(alignment, turn));
}

std::expected<void, BotExecutorError> BotFrame::claim_navigation_with_weapon_suppression(
    BotCommandAuthority authority, std::optional<Steering> steering, bool reverse) {
  // Without steering there is no alignment to judge, so the bot reverses or stands still and does
  // not turn.
  const std::uint8_t translation = steering ? navigation_translation(reverse, steering->alignment)
                                            : (reverse ? kTranslationReverse : kTranslationNone);
  const std::uint8_t yaw = steering ? navigation_yaw(steering->alignment, steering->turn) : kYawNone;
  ClaimSequence claim(channels_);
  std::array<ClaimOutcome, 4> outcomes{};
  // Success means that nothing conflicted, not that the weapons are suppressed: a channel held by
  // a higher authority refuses the claim, and these outcomes are not returned.
  const bool done = claim.step(outcomes[0], claim_translation(channels_, authority, translation)) &&
                    claim.step(outcomes[1], claim_yaw(channels_, authority, yaw)) &&
                    claim.step(outcomes[2], claim_primary(channels_, authority, kPrimarySuppress)) &&
                    claim.step(outcomes[3], claim_auxiliary_channel(channels_, authority, kAuxiliaryNothing, 0));
  if (!done) return claim.failure();
  return {};
}

std::expected<std::array<ClaimOutcome, 4>, BotExecutorError> BotFrame::claim_weapon(BotCommandAuthority authority,
                                                                                    const WeaponClaim& weapon) {
  ClaimSequence claim(channels_);
  // Sets the yaw slot to NotRequested, which stays when the weapon claims no yaw; the other three
  // slots are overwritten before a successful return.
  std::array<ClaimOutcome, 4> outcomes{ClaimOutcome::NotRequested};
  const bool done =
      (weapon.yaw == kYawNotClaimed || claim.step(outcomes[0], claim_yaw(channels_, authority, weapon.yaw))) &&
      claim.step(outcomes[1], claim_target(channels_, authority, weapon.target_designate, weapon.target_slot)) &&
      claim.step(outcomes[2], claim_primary(channels_, authority, weapon.primary)) &&
      claim.step(outcomes[3], claim_cannon(channels_, authority, weapon.cannon));
  if (!done) return claim.failure();
  return outcomes;
}

std::expected<ClaimOutcome, BotExecutorError> BotFrame::claim_mission(BotCommandAuthority authority,
                                                                      MissionAction action) {
  return claim_mission_channel(channels_, authority, action);
}

std::expected<ClaimOutcome, BotExecutorError> BotFrame::claim_auxiliary(BotCommandAuthority authority,
                                                                        std::uint8_t value, std::uint8_t argument) {
  return claim_auxiliary_channel(channels_, authority, value, argument);
}

std::expected<std::array<ClaimOutcome, 7>, BotExecutorError> BotFrame::claim_safety(BotCommandAuthority authority,
                                                                                    std::uint8_t yaw,
                                                                                    std::uint8_t translation) {
  // Checked before a channel is touched, so a rejected authority leaves the frame unchanged.
  if (!is_safety(authority)) {
    return std::unexpected(
        BotExecutorError{BotExecutorErrorKind::ExclusiveSafety, ControlChannel::Translation, authority});
  }
  ClaimSequence claim(channels_);
  std::array<ClaimOutcome, 7> outcomes{};
  // No designation; the slot byte stays as it was.
  const bool done =
      claim.step(outcomes[0], claim_translation(channels_, authority, translation)) &&
      claim.step(outcomes[1], claim_yaw(channels_, authority, yaw)) &&
      claim.step(outcomes[2], claim_target(channels_, authority, 0, channels_.target_slot)) &&
      claim.step(outcomes[3], claim_primary(channels_, authority, kPrimarySuppress)) &&
      claim.step(outcomes[4], claim_auxiliary_channel(channels_, authority, kAuxiliaryNothing, 0)) &&
      claim.step(outcomes[5], claim_mission_channel(channels_, authority, MissionAction{})) &&
      claim.step(outcomes[6], claim_cannon(channels_, authority, CannonTrack{}));
  // A clash on the last channel gives back all seven. Two safety claims at the same authority with
  // different yaw, for instance, leave the first one in force.
  if (!done) return claim.failure();
  return outcomes;
}

std::expected<BotCommand, BotExecutorError> BotFrame::finish() {
  // Works on a copy, so the error return below leaves the retained state untouched and uses up no
  // sequence number.
  BotExecutorState next = *state_;
  BotCommand command;
  command.sequence = sequence_;
  // An unclaimed weapon channel counts as suppressed, so a hold lasts only while it is claimed
  // again in each frame.
  const std::uint8_t primary = channels_.primary_held.claimed ? channels_.primary : kPrimarySuppress;
  switch (primary) {
    case kPrimaryHoldPlasma:
    case kPrimaryHoldShieldBeam:
      command.primary_trigger = PrimaryTrigger::Hold;
      command.primary_weapon_mode = primary;
      // Remembers the hold for later frames, where it permits a release or calls for a cancel.
      next.hold_retained = true;
      break;
    case kPrimaryRelease:
      // Tests the state from earlier frames, so a hold must have been finished in one frame before
      // a later frame can release it.
      if (!state_->hold_retained) return std::unexpected(BotExecutorError{BotExecutorErrorKind::ReleaseWithoutHold});
      command.primary_trigger = PrimaryTrigger::Release;
      next.hold_retained = false;
      break;
    case kPrimaryCancel:
      // An explicit cancel advances the serial even when no hold is retained, unlike the default
      // case below.
      next.cancel_serial = veva_varu::next_sequence_nonzero(state_->cancel_serial);
      command.primary_trigger = PrimaryTrigger::Cancel;
      command.cancel_serial = next.cancel_serial;
      next.hold_retained = false;
      break;
    default:  // suppressed, unclaimed: a retained hold is cancelled
      // Cancels once. If frame 1 holds and frames 2 and 3 claim nothing, frame 2 sends the cancel
      // and clears the flag, and frame 3 sends no cancel.
      if (state_->hold_retained) {
        next.cancel_serial = veva_varu::next_sequence_nonzero(state_->cancel_serial);
        command.primary_trigger = PrimaryTrigger::Cancel;
        command.cancel_serial = next.cancel_serial;
        next.hold_retained = false;
      }
      break;
  }
  // Channels without a claim leave the command's own default values in place.
  if (channels_.cannon_held.claimed) command.cannon = channels_.cannon;
  if (channels_.mission_held.claimed) command.mission_action = channels_.mission;
  if (channels_.auxiliary_held.claimed) {
    command.auxiliary_value = channels_.auxiliary;
    command.auxiliary_argument = channels_.auxiliary_argument;
  }
  if (channels_.translation_held.claimed) command.translation = channels_.translation;
  if (channels_.yaw_held.claimed) command.yaw = channels_.yaw;
  // Copied without checking for a claim, so an unclaimed target passes on the channel's initial
  // values. Only the low bit of the designation counts.
  command.target_designated = (channels_.target_designate & 1) != 0;
  command.target_slot = channels_.target_slot;
  // Uses up the number together with the trigger changes. Finishing the same frame again would
  // issue the same sequence, so call this once per frame.
  next.last_sequence = sequence_;
  *state_ = next;
  return command;
}

}  // namespace qorv_simulation_ai
