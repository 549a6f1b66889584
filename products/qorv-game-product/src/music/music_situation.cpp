/*
 * Chooses the music situation for one frame from the lobby, the match phase, the result and the
 * fight around the player. Phases outside play map straight to a situation, while play goes
 * through timers that the caller keeps between frames, so short bursts and lulls do not flip the
 * music. An empty result means the current situation stays as it is.
 */
#include "qorv_game_product/music/music_situation.h"

#include <algorithm>
#include <cmath>

namespace qorv_game_product::music {

namespace {

// A stalled frame of 2 s counts as 0.25 s, so one hitch adds little to a timer.
constexpr float kMaxSituationFrameSeconds = 0.25f;

constexpr std::uint8_t kPhaseLobby = 0;
constexpr std::uint8_t kPhasePlaying = 1;
constexpr std::uint8_t kPhaseGameover = 2;
constexpr std::uint8_t kPhaseDeploying = 3;

// `timer` grown by `t`, stopping at `limit`.
float grow(float timer, float t, float limit) { return std::min(timer + t, limit); }

std::optional<MusicSituation> in_play(SituationTimers& timers, MusicSituation current, const SituationInput& input,
                                      float t) {
  // Low armour outranks combat. While the critical timer fills, the empty result keeps the present
  // music; without an armour reading this branch is skipped.
  if (input.own_armour && *input.own_armour <= kCriticalArmour) {
    timers.combat_entry = 0.0f;
    timers.calm = 0.0f;
    timers.critical = grow(timers.critical, t, kCriticalSeconds);
    if (timers.critical >= kCriticalSeconds) return MusicSituation::Critical;
    return std::nullopt;
  }
  timers.critical = 0.0f;
  if (input.combat_activity) {
    timers.calm = 0.0f;
    if (current == MusicSituation::Combat) return MusicSituation::Combat;
    timers.combat_entry = grow(timers.combat_entry, t, kCombatEntrySeconds);
    return timers.combat_entry >= kCombatEntrySeconds ? MusicSituation::Combat : MusicSituation::Exploration;
  }
  timers.combat_entry = 0.0f;
  // Leaving combat takes kCalmSeconds of unbroken quiet, since renewed activity zeroes the calm
  // timer.
  if (current != MusicSituation::Combat) return MusicSituation::Exploration;
  timers.calm = grow(timers.calm, t, kCalmSeconds);
  return timers.calm >= kCalmSeconds ? MusicSituation::Exploration : MusicSituation::Combat;
}

}  // namespace

std::optional<MusicSituation> advance_situation(SituationTimers& timers, MusicSituation current,
                                                const SituationInput& input, float dt) {
  // NaN is tested first because std::clamp would let it through into the timers.
  const float t = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kMaxSituationFrameSeconds);
  if (!input.lobby) {
    timers.reset();
    return MusicSituation::Title;
  }
  switch (input.phase) {
    case kPhaseLobby:
      timers.reset();
      return MusicSituation::Lobby;
    case kPhaseDeploying:
      timers.reset();
      return MusicSituation::Deployment;
    case kPhaseGameover:
      // Without the player's slot or a named winner the round's music plays on.
      if (!input.won) return std::nullopt;
      timers.reset();
      return *input.won ? MusicSituation::Victory : MusicSituation::Defeat;
    case kPhasePlaying:
      return in_play(timers, current, input, t);
    default:
      return std::nullopt;
  }
}

}  // namespace qorv_game_product::music
