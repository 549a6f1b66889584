#pragma once
// The music situation the match calls for: title, lobby, deployment, then
// in play exploration, combat (after 1.5 s of activity) and critical (after
// 3 s of a badly damaged own ship), and victory or defeat at the end. The
// timers smooth the changes so a single frame of activity moves nothing.
#include <cstdint>
#include <optional>

#include "qorv_game_product/music/game_music.h"

namespace qorv_game_product::music {

// What the situation step reads of the match this frame.
struct SituationInput {
  bool lobby = false;       // a lobby state is held
  std::uint8_t phase = 0;   // 0 lobby, 1 playing, 2 gameover, 3 deploying
  // Game over with the own player in the lobby and a winner named: whether
  // the winner is the player's team.
  std::optional<bool> won;
  // The own ship present in the authority frame: its armour, permille.
  std::optional<std::uint16_t> own_armour;
  // Any present ship shows combat activity, or a projectile is live.
  bool combat_activity = false;
};

struct SituationTimers {
  float combat_entry = 0.0f;
  float calm = 0.0f;
  float critical = 0.0f;
  void reset() { *this = SituationTimers(); }
};

inline constexpr float kCombatEntrySeconds = 1.5f;
inline constexpr float kCalmSeconds = 12.0f;
inline constexpr float kCriticalSeconds = 3.0f;
inline constexpr std::uint16_t kCriticalArmour = 250;

// One frame: the situation to set, or none to leave `current` as it is.
std::optional<MusicSituation> advance_situation(SituationTimers& timers, MusicSituation current,
                                                const SituationInput& input, float dt);

}  // namespace qorv_game_product::music
