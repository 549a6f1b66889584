/*
 * Decides whether a population record is acceptable: its worker id must be well formed and its
 * player counts must agree.
 */
#include "qorv_server/population_snapshot.h"

namespace qorv_server::population {

bool valid_worker_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxWorkerIdBytes) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Punctuation is refused in front, so "a-1" passes and "-a" does not.
  if (!lower_or_digit(id.front())) return false;
  for (const char c : id) {
    if (!lower_or_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool valid(const Population& p) {
  const auto in_range = [&](std::int32_t count) { return count >= 0 && count <= p.maximum_players; };
  // With a maximum of 24 and 10 active sessions, bot_slots must be 14 and reconnectable sessions
  // at most 14.
  return valid_worker_id(p.worker_id) && p.maximum_players >= 1 && p.maximum_players <= kMaxPlayers &&
         in_range(p.active_human_sessions) && in_range(p.reconnectable_human_sessions) && in_range(p.bot_slots) &&
         p.active_human_sessions + p.bot_slots == p.maximum_players &&
         p.active_human_sessions + p.reconnectable_human_sessions <= p.maximum_players;
}

}  // namespace qorv_server::population
